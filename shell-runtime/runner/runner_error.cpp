/*
 * Builds the two errors that carry a record beside their text, so a caller can branch on the
 * record while the message stays readable prose.
 */
#include "shell-runtime/runner/runner_error.hpp"

#include "shell-runtime/records/runner_message_codec.hpp"

namespace tarvo::shell_runtime {

RunnerError RunnerError::logon(std::uint32_t code) {
  RunnerError error("logon as the sandbox account failed: error " + std::to_string(code));
  error.record_ = RunnerLogonError{code};
  return error;
}

RunnerError RunnerError::startup(ErrorPayload payload) {
  std::string text = "runner failed during " + describe_error_stage(payload.stage) + ": " + payload.message;
  if (payload.windows_error_code) text += " (error " + std::to_string(*payload.windows_error_code) + ")";
  RunnerError error(std::move(text));
  // Moved only now, after the text has been built from its fields.
  error.record_ = RunnerStartupError{std::move(payload)};
  return error;
}

}  // namespace tarvo::shell_runtime

#pragma once

// The runner's error value: a message with an ordered chain of causes.
// Adding context makes a new error whose first cause is the old one; the
// full form joins the message and every cause with ": ", as the one line the
// runner writes before it exits with 1.
//
// Two failures of starting the command runner also carry their record, so
// that the start-up can tell them apart beneath any context added on top:
// a failed logon of the sandbox account (its system error code) and the
// command runner's own `error` reply (its payload).

#include "shell-runtime/records/runner_message.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tarvo::shell_runtime {

// "logon as the sandbox account failed: error <code>".
struct RunnerLogonError {
  std::uint32_t code = 0;
  bool operator==(const RunnerLogonError&) const = default;
};
// "runner failed during <stage>: <message>[ (error <code>)]".
struct RunnerStartupError {
  ErrorPayload payload;
  bool operator==(const RunnerStartupError&) const = default;
};
using RunnerErrorRecord = std::variant<std::monostate, RunnerLogonError, RunnerStartupError>;

class RunnerError {
 public:
  explicit RunnerError(std::string message) : message_(std::move(message)) {}

  // `context` as the message, `cause` (and its causes) after it.
  static RunnerError with_context(std::string context, const RunnerError& cause) {
    RunnerError error(std::move(context));
    error.record_ = cause.record_;
    error.causes_.push_back(cause.message_);
    error.causes_.insert(error.causes_.end(), cause.causes_.begin(), cause.causes_.end());
    return error;
  }
  static RunnerError with_context(std::string context, std::string cause) {
    return with_context(std::move(context), RunnerError(std::move(cause)));
  }

  // The error of a failed logon, and of the command runner's error reply.
  static RunnerError logon(std::uint32_t code);
  static RunnerError startup(ErrorPayload payload);

  // The record of a logon or start-up failure, also beneath context.
  const RunnerErrorRecord& record() const { return record_; }

  const std::string& message() const { return message_; }
  const std::vector<std::string>& causes() const { return causes_; }

  std::string full() const {
    std::string out = message_;
    for (const auto& cause : causes_) out += ": " + cause;
    return out;
  }

 private:
  std::string message_;
  std::vector<std::string> causes_;
  RunnerErrorRecord record_;
};

}  // namespace tarvo::shell_runtime

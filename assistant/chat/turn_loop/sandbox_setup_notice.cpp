#include "assistant/chat/turn_loop/sandbox_setup_notice.hpp"

#include "assistant/chat/turn_loop/turn_events.hpp"
#include "common/json/json_member.hpp"
#include "sandbox/setup_state.hpp"

namespace tarvo::assistant {

tl::expected<nlohmann::json, std::string> run_shell_with_setup_notice(const TurnEventSink& events,
                                                                      const ShellToolCall& call) {
  const auto home = sandbox::shell_sandbox_home();
  if (!home || sandbox::shell_sandbox_set_up(*home)) return call();
  emit_turn_event(events, sandbox_setup_event("started"));
  auto result = call();
  if (sandbox::shell_sandbox_set_up(*home)) {
    emit_turn_event(events, sandbox_setup_event("completed"));
    return result;
  }
  const std::string* stderr_text = result ? common::json_string_member(*result, "stderr") : nullptr;
  const auto failure = sandbox::sandbox_setup_failure(*home, stderr_text != nullptr ? *stderr_text : std::string(),
                                                      result ? std::string() : result.error());
  if (!failure) {
    emit_turn_event(events, sandbox_setup_event("skipped"));
  } else {
    emit_turn_event(events, sandbox_setup_event("failed", failure->message, failure->repair.value_or("")));
  }
  return result;
}

}  // namespace tarvo::assistant

#include "assistant/chat/turn_loop/sandbox_setup_notice.hpp"

#include "assistant/chat/turn_loop/turn_events.hpp"
#include "common/json/json_member.hpp"
#include "sandbox/setup_state.hpp"

namespace tarvo::assistant {

std::optional<nlohmann::json> sandbox_setup_outcome(const nlohmann::json& event) {
  const std::string* phase = common::json_string_member(event, "phase");
  if (phase == nullptr || (*phase != "completed" && *phase != "failed")) return std::nullopt;
  nlohmann::json outcome{{"phase", *phase}};
  for (const char* member : {"message", "repair"}) {
    if (const std::string* text = common::json_string_member(event, member)) outcome[member] = *text;
  }
  return outcome;
}

tl::expected<nlohmann::json, std::string> run_shell_with_setup_notice(const TurnEventSink& events,
                                                                      const ShellToolCall& call,
                                                                      std::optional<nlohmann::json>* outcome) {
  const auto home = sandbox::shell_sandbox_home();
  if (!home || sandbox::shell_sandbox_set_up(*home)) return call();
  const auto ended = [&](nlohmann::json event) {
    if (outcome != nullptr) *outcome = sandbox_setup_outcome(event);
    emit_turn_event(events, std::move(event));
  };
  emit_turn_event(events, sandbox_setup_event("started"));
  auto result = call();
  if (sandbox::shell_sandbox_set_up(*home)) {
    ended(sandbox_setup_event("completed"));
    return result;
  }
  const std::string* stderr_text = result ? common::json_string_member(*result, "stderr") : nullptr;
  const auto failure = sandbox::sandbox_setup_failure(*home, stderr_text != nullptr ? *stderr_text : std::string(),
                                                      result ? std::string() : result.error());
  if (!failure) {
    ended(sandbox_setup_event("skipped"));
  } else {
    ended(sandbox_setup_event("failed", failure->message, failure->repair.value_or("")));
  }
  return result;
}

}  // namespace tarvo::assistant

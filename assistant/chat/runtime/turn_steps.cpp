#include "assistant/chat/runtime/turn_steps.hpp"

#include "common/json/json_member.hpp"
#include "sandbox/lifecycle.hpp"

#include <condition_variable>
#include <mutex>
#include <utility>

namespace tarvo::assistant {
namespace {

bool has_string_member(const nlohmann::json& value, std::string_view name, std::string_view expected) {
  const std::string* found = common::json_string_member(value, name);
  return found != nullptr && *found == expected;
}

bool runs_sandboxed_commands(std::string_view tool) { return tool == "shell" || tool == "write_stdin"; }

}  // namespace

std::string message_content_text(const nlohmann::json& content) {
  std::string text;
  if (!content.is_array()) return text;
  for (const nlohmann::json& part : content) {
    if (const std::string* piece = common::json_string_member(part, "text")) {
      text += *piece;
    } else if (const std::string* refusal = common::json_string_member(part, "refusal")) {
      text += *refusal;
    }
  }
  return text;
}

// Goes by the part's "type" alone, while the text reader above goes by its members: a part with a
// "refusal" string but another type adds text without counting as a refusal.
bool message_content_has_refusal(const nlohmann::json& content) {
  if (!content.is_array()) return false;
  for (const nlohmann::json& part : content) {
    if (has_string_member(part, "type", "refusal")) return true;
  }
  return false;
}

ChatError missing_response_id_failure() { return ChatError::BadJson{std::string(kMissingResponseIdText)}; }

nlohmann::json invalid_arguments_object(std::string text) {
  nlohmann::json object = nlohmann::json::object();
  object[std::string(kInvalidToolArgumentsMember)] = std::move(text);
  return object;
}

// Uses the same stage name as the parallel workers, but without their "parallel" field, which
// tells the two apart in the log.
documents::StageGuard start_sequential_execute_stage(std::string_view tool, std::string_view call_id) {
  return documents::task_timing_stage(documents::kStageToolExecute, {{"tool", tool}, {"call_id", call_id}});
}

// Nothing is caught here, so an exception from a directly called handler reaches the caller; the
// parallel workers turn theirs into an error output.
tl::expected<nlohmann::json, std::string> run_turn_tool_handler(std::string_view tool, const ToolHandler& handler,
                                                                store::Connection& connection,
                                                                nlohmann::json arguments, std::stop_token turn) {
  if (runs_sandboxed_commands(tool)) {
    return sandbox::run_with_sandbox_cancellation(std::move(turn), handler, connection, std::move(arguments));
  }
  return handler(connection, std::move(arguments));
}

std::string empty_object_text() { return "{}"; }

nlohmann::json plan_step_statuses(const nlohmann::json& steps) {
  nlohmann::json statuses = nlohmann::json::array();
  if (!steps.is_array()) return statuses;
  std::size_t index = 0;
  for (const nlohmann::json& step : steps) {
    const std::string* status = common::json_string_member(step, "status");
    // A step without a status still takes up a number: statuses "done" and none give index 1 with
    // "done" and index 2 with null.
    statuses.push_back({{"index", ++index}, {"status", status != nullptr ? nlohmann::json(*status) : nullptr}});
  }
  return statuses;
}

ChatError cua_repl_setup_failure(std::string message) {
  return ChatError::ToolFailed{std::string(kCuaReplToolName), std::move(message)};
}

}  // namespace tarvo::assistant

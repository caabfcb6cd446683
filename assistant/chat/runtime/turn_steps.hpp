#pragma once

// Small steps of the chat turn loop, each used at one fixed point of a turn:
// reading a completed response's messages and output items, standing in for
// unreadable tool arguments, timing and running a tool call on the turn's own
// thread, the failures a turn ends with at set-up and after a native tool
// response, and the delay between reconnects of a broken response stream.
// None of them keeps state.

#include "assistant/offer/tool_definition.hpp"
#include "assistant/turn/chat_cancellation.hpp"
#include "assistant/turn/chat_error.hpp"
#include "documents/timing/task_timing.hpp"
#include "store/connection.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace tarvo::assistant {

inline constexpr std::string_view kInvalidToolArgumentsMember = "__invalid_tool_arguments";
inline constexpr std::string_view kMissingResponseIdText = "native tool response did not include a response id";
inline constexpr std::string_view kCuaReplToolName = "cua_repl";

// ---- response content ----

// The text of one output message's content parts: each part's "text" string,
// else its "refusal" string, joined without a separator. Other parts, and a
// content that is not an array, add nothing.
std::string message_content_text(const nlohmann::json& content);

// Whether some content part has the "type" "refusal".
bool message_content_has_refusal(const nlohmann::json& content);

// The turn's failure when such a response came without an id.
ChatError missing_response_id_failure();

// ---- tool calls on the turn's thread ----

// {"__invalid_tool_arguments": text}: stands in for arguments whose text did
// not parse (`text` is the reader's error), so the call is answered with it.
nlohmann::json invalid_arguments_object(std::string text);

// Opens "tool.execute" {tool, call_id} on the thread's timing log for a call
// that no parallel batch answered; the caller ends it after the handler.
[[nodiscard]] documents::StageGuard start_sequential_execute_stage(std::string_view tool, std::string_view call_id);

// Runs one call's handler on the turn's thread. The shell tools ("shell" and
// "write_stdin") run under the turn's stop token, so the sandboxed commands
// they start stop with the turn; every other tool is called as it is.
tl::expected<nlohmann::json, std::string> run_turn_tool_handler(std::string_view tool, const ToolHandler& handler,
                                                                store::Connection& connection,
                                                                nlohmann::json arguments, std::stop_token turn);

// "{}": the output of an "apply_patch_call_output" whose result could not be
// written as JSON text.
std::string empty_object_text();

// One {"index", "status"} object per element of an update_plan result's
// "steps": its position from 1, and its "status" when that is a string,
// otherwise null. Anything but an array gives an empty array.
nlohmann::json plan_step_statuses(const nlohmann::json& steps);

// ---- turn set-up ----

// The turn's failure when the computer-use kernel namespace cannot be read
// or created: tool "cua_repl" with that failure's text.
ChatError cua_repl_setup_failure(std::string message);

}  // namespace tarvo::assistant

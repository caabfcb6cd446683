#pragma once

// The second half of one call of a tool round: what happens to a result once
// the call has run (here or in a parallel batch). The result is read by the
// turn's document and delivery checks, reported to the window, recorded as
// a step of the answer and appended, with any picture it brings, to the next
// model input. The delivery gate is changed here only.

#include "assistant/chat/turn_loop/turn_loop_state.hpp"
#include "assistant/turn/chat_error.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::assistant {

// One call whose result is known.
struct ToolCallRecord {
  // The item was an apply_patch_call (its name is then "apply_patch").
  bool patch_call = false;
  std::string name;
  std::string call_id;
  nlohmann::json arguments;
  // The call reached its tool: only such calls feed the repeated-failure
  // guard. One refused before it ran (unreadable or invalid arguments, a
  // tool not offered or not allowed) is answered afresh each time.
  bool ran = false;
  // The handler's output, or {"error": text}.
  nlohmann::json result;
  bool ok = false;
  // The call ran in a parallel batch.
  bool parallel = false;
  std::uint64_t started_at_ms = 0;
  std::uint64_t execution_ms = 0;
  // How the shell sandbox's set-up that this call made ended, stored with
  // the call's step (run_shell_with_setup_notice); none when it made none.
  std::optional<nlohmann::json> sandbox_setup;
};

// The delivery gate of a turn answering `request_text`.
DeliveryGate open_delivery_gate(std::string_view request_text, bool hold_text_for_document_gate);

// A tool round starts with the whole image budget.
void start_round_deliveries(DeliveryGate& gate);

// The notice that keeps a response without calls from ending the turn while
// a document still owes its checks; recorded as given.
std::optional<std::string> take_delivery_notice(DeliveryGate& gate);

// The result's "bytes" when it is a whole number of at least 0; else null.
nlohmann::json result_bytes(const nlohmann::json& result);

// Processes `call.result` (which may gain members) into the delivery gate
// and appends the call's outputs to the next request's input. Ends the turn with ToolFailed when the
// result halts a repeated invalid request, and with BrowserUnavailable when
// a browser call finds no browser to talk to.
tl::expected<void, ChatError> deliver_tool_result(TurnLoopState& state, ToolCallRecord& call);

}  // namespace tarvo::assistant

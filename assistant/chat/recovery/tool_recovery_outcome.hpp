#pragma once

// The outcome recorder: every tool output passes through it before the
// model sees it. A failure is classified into one fixed class whose action,
// refreshable flag and hint are laid into the output's recovery object, and
// the request is remembered so that an identical repeat is answered without
// running again. A success records the file ids it showed and forgets the
// failures that its fresh observation has made obsolete.
//
//   record_tool_outcome(state, name, arguments, output, tool_receipt_status(output));

#include <nlohmann/json.hpp>
#include <string_view>

#include "assistant/chat/recovery/tool_recovery.hpp"

namespace tarvo::assistant {

inline constexpr std::string_view kNonObjectFailureError = "Tool failed without an object result";

// One row of the class table with the hint chosen for the failure.
struct FailureClass {
  std::string_view code;
  std::string_view action;
  // Whether a later successful observation of the same target removes the
  // recorded failure.
  bool refreshable = false;
  std::string_view instruction;
};

// Records one call's output. `succeeded` is the turn's verdict on it. A
// failed output is changed in place (ok false, a new recovery object; a
// non-object output is wrapped first); host refusals and suppressed repeats
// pass unchanged and unrecorded. A successful output is never changed.
void record_tool_outcome(ToolRecoveryState& state, std::string_view tool_name, const nlohmann::json& arguments,
                         nlohmann::json& output, bool succeeded);

// The output of a call that never reached its handler (its arguments could
// not be read or were refused, the tool is unknown or not allowed here),
// classified like any failure but not remembered: the repeat guard counts
// only requests that ran, so every copy of such a call gets its own answer.
void classify_unrun_tool_failure(std::string_view tool_name, nlohmann::json& output);

}  // namespace tarvo::assistant

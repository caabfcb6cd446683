#pragma once

// Edits a turn makes to each model request so that the next response cannot
// repeat the turn's mistakes: load_tools offers only what is not loaded yet,
// a turn with failures carries a standing recovery paragraph, and a turn
// caught on a missing file may only pass file ids that discovery returned.
//
//   constrain_request_for_recovery(state, body);
//   const OfferedTools offer = offered_tool_names(body);

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string_view>

#include "assistant/chat/recovery/tool_recovery.hpp"

namespace tarvo::assistant {

// Appended, line feed included, to the instructions of every request of a
// turn that has failures or requires discovery.
inline constexpr std::string_view kToolRecoveryParagraph =
    "\nTool recovery: use the actual previous recovery feedback before another call. Do not provoke extra failures or "
    "change an ID/path merely to repeat the same unavailable-resource operation. Do not reload tools already loaded. "
    "For an intentionally failing test, record the expected failure and continue the other requested steps. A failed "
    "substep is not overall completion. Missing input must come from authoritative discovery, never guessed IDs; if "
    "unavailable, continue independent work or explain the concrete blocker.";

// Beyond this many observed ids the file_id schemas are left open rather
// than grown.
inline constexpr std::size_t kObservedFileIdEnumLimit = 128;

// Edits the request body in place; the body is rebuilt for every request,
// so nothing accumulates.
void constrain_request_for_recovery(const ToolRecoveryState& state, nlohmann::json& body);

}  // namespace tarvo::assistant

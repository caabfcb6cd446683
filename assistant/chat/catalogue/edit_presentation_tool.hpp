#pragma once

// The catalogue entry of edit_presentation: one batch of checked changes to
// the current native draft of a deck that create_presentation wrote. Its
// schema offers one variant per edit kind, each with exactly the fields that
// kind may change, and its calls run the create_presentation executor.

#include <string_view>

#include "assistant/offer/tool_definition.hpp"

namespace tarvo::assistant {

inline constexpr std::string_view kEditPresentationDescription =
    R"txt(Batch precise changes to a current Tarvo-native PPTX draft. Each edit uses slide, target (latest target_id preferred, or exact 1-based element index) and kind: geometry/text/image/shape/table/delete. Send only that operation's fields; null means unchanged. Inspect current native_draft.edit_targets if selectors or draft state are stale. Delete duplicates with kind=delete; never hide them with zero size or cover them with overlays. Selectors bind to the original snapshot for the entire batch. No guessed targets, implicit overwrite or bypass of fingerprints/authorized roots. For imported or externally modified packages use inspect_presentation/edit_presentation_objects; never switch back to a stale native draft. After a successful revision render once and inspect changed pages. Repair visible defects, then deliver; warnings alone do not require repeated cosmetic edits.)txt";

inline constexpr std::string_view kEditTargetDescription =
    "Current target_id from edit_targets (preferred), or exact 1-based element index from the draft/error. Never "
    "count objects from screenshots.";

// "presentation" is the edit schema with its "edits" item replaced by an
// "anyOf" of the geometry, text, image, shape, table and delete variants.
// The handler is that of a freshly built create_presentation entry.
ToolDefinition edit_presentation_tool_definition();

}  // namespace tarvo::assistant

#pragma once

// The executors of inspect_presentation and edit_presentation_objects, the
// tools for decks that are not (or no longer) the assistant's own drafts.
// Inspection reports the destination's draft state beside the package's
// object inventory, or the current draft alone when no file was written
// yet; object edits patch an existing package bound to the fingerprint the
// inspection reported, then index and audit the written file.

#include "store/connection.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <string>
#include <string_view>

namespace tarvo::assistant {

inline constexpr std::string_view kCurrentDraftInventoryInstruction =
    "This is a current Tarvo-native draft. Use edit_presentation with native_draft.edit_targets, target and kind. "
    "The package object inventory is supplementary; do not switch to package editing for a supported native repair. "
    "Render and inspect after actual changes.";
inline constexpr std::string_view kCachedDraftInstruction =
    "No PPTX has been written yet. Inspect native_draft.edit_targets and repair the cached draft with "
    "edit_presentation. Do not recreate the whole deck or guess object IDs.";
inline constexpr std::string_view kObjectEditsAnswerInstruction =
    "After required render inspection, copy answer_reference into answer[].references; do not put raw Markdown or "
    "sandbox links in content.";

// "Presentation object edits: {error}"
std::string err_presentation_object_edits(std::string_view error);

// The inventory with `native_draft` (and, for a current draft, its
// instruction), or for an unwritten path with a current draft {file_exists:
// false, instruction, native_draft, path, status: "cached_authoring_draft"}.
tl::expected<nlohmann::json, std::string> run_inspect_presentation(store::Connection& connection,
                                                                   const nlohmann::json& arguments);

// The patch result with `indexed`, `answer_reference` and
// `answer_instruction` added.
tl::expected<nlohmann::json, std::string> run_edit_presentation_objects(store::Connection& connection,
                                                                        const nlohmann::json& arguments);

}  // namespace tarvo::assistant

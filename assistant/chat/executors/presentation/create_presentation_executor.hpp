#pragma once

// The one executor behind create_presentation and edit_presentation: a
// whole deck, compact pages, the destination's cached authoring draft or
// that draft with edits becomes an editable PPTX inside the authorised
// roots. The draft is saved before anything can refuse the write, so a
// refused or failed call is repaired with small edits instead of a resent
// deck; images must be local files inside the roots; an existing file is
// replaced only with `overwrite`; the written deck is indexed, audited and
// returned with its edit targets and the advisory review.

#include "store/connection.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace tarvo::assistant {

inline constexpr std::string_view kWritePptxStage = "document.write_pptx";
inline constexpr std::string_view kPresentationAnswerInstruction =
    "After required rendering and visual inspection, copy answer_reference into answer[].references. Do not write "
    "Markdown/sandbox links or raw HTML in answer[].content. If answer_reference is null, the artifact card still "
    "supplies the file; do not invent an ID.";
inline constexpr std::string_view kTargetExistsDraftCached =
    "target exists; file unchanged. Native draft cached: to intentionally replace, pass overwrite=true and "
    "presentation:{reuse_draft:true}; do not resend the full deck";
inline constexpr std::string_view kTargetExists = "target exists; pass overwrite=true to replace";

// "{error}. Existing file and last authoring draft are unchanged. ..."
std::string err_presentation_unchanged(std::string_view error);

// "{error}. Image at slide {slide}, element {element} was not loaded; file
// unchanged. {hint}", the numbers from 1, the hint after whether the draft
// is cached.
std::string err_presentation_image(std::string_view error, std::size_t slide, std::size_t element,
                                   bool draft_cached);

// With a cached draft the error and the hint to repair only the reported
// fields by edits; else the error unchanged.
std::string err_presentation_repair_hint(bool draft_cached, std::string_view error);

// {answer_instruction, answer_reference, artifacts, bytes, composition_review,
// design_warnings, document_qa_required, edit_targets, file_id,
// incremental_edit_available, indexed, layout_warnings,
// normalization_warnings, path, slides}.
tl::expected<nlohmann::json, std::string> run_create_presentation(store::Connection& connection,
                                                                  const nlohmann::json& arguments);

}  // namespace tarvo::assistant

#pragma once

// Keeps file-writing calls in line with the artifact the user asked for: a
// file a patch creates as Markdown (or without an extension) gets the
// requested format's extension, so a request for a Word document does not
// end as a Markdown file; and a requested slide deck is steered to the
// presentation tool rather than converted or patched from text.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace tarvo::assistant {

// The one artifact format ("docx", "xlsx", "pptx", "pdf", "rtf" or "md")
// the request names; none when it names none or several.
std::optional<std::string> requested_artifact_format(std::string_view request);

// The call's arguments with the path of a created file ("create_file", or
// each "add" of a `changes` array) moved to the requested format when it
// ends in .md, .markdown or has no extension; otherwise unchanged.
nlohmann::json align_patch_paths_to_artifact(std::string_view request, nlohmann::json arguments);

// The steering text when the call would make a requested, designed deck out
// of text (convert_file to pptx, apply_patch creating a .pptx); none when it
// may run.
std::optional<std::string> steer_deck_creation(std::string_view request, std::string_view tool,
                                               const nlohmann::json& arguments);

// True for "pptx" in any ASCII letter case after any leading dots ("pptx",
// ".pptx", "..PPTX"); false for "deck.pptx", "pptx2" and "".
bool path_ends_with_pptx(std::string_view text);

// "Use create_presentation for this deck creation request. ..." (321
// characters).
std::string err_use_create_presentation();

}  // namespace tarvo::assistant

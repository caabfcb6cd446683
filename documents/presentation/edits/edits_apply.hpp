#pragma once

// The deck a presentation call is to write, from its "presentation"
// argument: a full specification read whole, the authoring draft reused, or
// the draft changed by a batch of edits. Edits apply all or nothing, and
// the draft is used only while the file still has the fingerprint stored
// with it, so changes made outside the assistant are never overwritten.
// Nothing is written here.

#include "documents/presentation/model/deck.hpp"
#include "store/connection.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <filesystem>
#include <string>
#include <string_view>

namespace tarvo::documents {

inline constexpr std::string_view kDraftChangedOutside =
    "Presentation changed outside this authoring draft; edits refused to protect external changes";
inline constexpr std::string_view kNoAuthoringDraft =
    "No Tarvo authoring draft for this path; supply the full presentation spec";

tl::expected<PresentationSpec, std::string> presentation_edits_apply(store::Connection& store,
                                                                     const std::filesystem::path& path,
                                                                     nlohmann::json value);

}  // namespace tarvo::documents

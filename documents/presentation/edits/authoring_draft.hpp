#pragma once

// The authoring draft of a deck: the deck last written to a destination,
// kept in the app settings with the fingerprint of the file as it stood
// then. While the file still has that fingerprint the draft is current and
// edits work on it; once anything else changes the file, the draft is only
// reported as stale, so external changes are never overwritten.

#include "documents/presentation/model/deck.hpp"
#include "store/connection.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::documents {

inline constexpr std::string_view kAuthoringDraftKeyPrefix = "authoring.presentation.";
inline constexpr std::string_view kNotANativeDraft = "not_a_native_draft";
inline constexpr std::string_view kFileChanged = "file_changed";
inline constexpr std::string_view kStaleDraftInstruction =
    "Use current package fingerprint/object IDs. The old native draft cannot be used to overwrite these changes.";
inline constexpr std::string_view kCurrentDraftInstruction =
    "Use target_id as target and the matching edit_kind as kind. For geometry only use kind=geometry; remove "
    "duplicates with kind=delete. Never cover old text with another box or use zero dimensions to hide it.";

// "authoring.presentation." and the SHA-256 of the path's UTF-8 text (ill-
// formed bytes as U+FFFD), nothing folded: one resolved path, one draft.
std::string authoring_draft_key(const std::filesystem::path& path);

// The fingerprint of the file at `path` now; none when there is no file
// (its metadata cannot be read). Fails with the text of a file that exists
// but cannot be read.
tl::expected<std::optional<std::string>, std::string> present_file_fingerprint(const std::filesystem::path& path);

// The stored draft text's fingerprint: "file_fingerprint" when it is a text.
std::optional<std::string> stored_draft_fingerprint(const nlohmann::json& draft);

// Stores `deck` for `path` with the present fingerprint of its file.
tl::expected<void, std::string> save_presentation_draft(store::Connection& store, const std::filesystem::path& path,
                                                        const PresentationSpec& deck);

// Per slide, the edit target records of its elements.
tl::expected<nlohmann::json, std::string> deck_element_index(const PresentationSpec& deck);

// A 1-based slide and element to start the page of targets at.
struct EditTargetFocus {
  std::uint64_t slide = 0;
  std::uint64_t element = 0;
};

// The draft status: not a native draft, stale ("file_changed"), or current
// with a page of at most `limit` targets from `offset` (or from the focus's
// element, when the deck has it).
tl::expected<nlohmann::json, std::string> resolve_edit_targets(store::Connection& store,
                                                               const std::filesystem::path& path, std::uint64_t offset,
                                                               std::uint64_t limit,
                                                               std::optional<EditTargetFocus> focus);

std::string err_presentation_draft(std::string_view error);
std::string err_presentation_edits(std::string_view error);
std::string err_presentation_spec(std::string_view error);

// Entry `index` of the deck JSON's "slides"; none when missing or short.
const nlohmann::json* slide_value_at(const nlohmann::json& deck, std::size_t index);
nlohmann::json* slides_array_entry(nlohmann::json& deck, std::size_t index);

// False only when element `index` has a "text" that is exactly `text`.
bool element_text_differs(const nlohmann::json& elements, std::size_t index, std::string_view text);

}  // namespace tarvo::documents

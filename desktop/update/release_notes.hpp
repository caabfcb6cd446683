#pragma once

// Release notes in the user's languages, out of the update feed's
// "notes_i18n" object (locale -> notes).

#include <nlohmann/json.hpp>

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace tarvo::desktop {

// The locales the update status carries, in the order they are looked up.
inline constexpr std::string_view kReleaseNoteLocales[] = {"zh-CN", "en"};
// Longer notes are cut to this many characters (Unicode scalar values).
inline constexpr std::size_t kReleaseNotesLimit = 4000;

// One step of the search: the next of `locales`, from `cursor` on, whose
// entry is a string that is not only white space, with its notes as stored
// (untrimmed) cut to kReleaseNotesLimit characters; nothing once the list is
// done or when the feed has no "notes_i18n" object. The locale is matched
// exactly, letter case included.
std::optional<std::pair<std::string, std::string>> localized_release_notes(std::span<const std::string_view> locales,
                                                                           std::size_t& cursor,
                                                                           const nlohmann::json& feed);

// Every pair the search yields over kReleaseNoteLocales.
std::map<std::string, std::string> collect_localized_release_notes(const nlohmann::json& feed);

// The first `limit` Unicode scalar values of `text`; a sequence that is not
// valid UTF-8 counts as one per byte.
std::string cut_to_characters(std::string_view text, std::size_t limit);

}  // namespace tarvo::desktop

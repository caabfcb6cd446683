/*
 * Looks up a list of locales in the feed's "notes_i18n" object and cuts what it finds by
 * characters, not bytes. The collector calls the one-step search again and again with one cursor,
 * until the search returns nothing.
 */
#include "desktop/update/release_notes.hpp"

#include "common/text/unicode.hpp"

#include <algorithm>

namespace tarvo::desktop {

std::string cut_to_characters(std::string_view text, std::size_t limit) {
  size_t end = 0;
  // Each step moves at least one byte, so the loop ends on broken input too. With limit 2, "aéb"
  // stops at byte 3 and gives "aé".
  for (size_t count = 0; count < limit && end < text.size(); ++count) {
    // A truncated or broken sequence counts one byte at a time.
    end += std::max<size_t>(common::utf8_sequence_length(text.substr(end)), 1);
  }
  return std::string(text.substr(0, end));
}

std::optional<std::pair<std::string, std::string>> localized_release_notes(std::span<const std::string_view> locales,
                                                                           std::size_t& cursor,
                                                                           const nlohmann::json& feed) {
  if (!feed.is_object()) return std::nullopt;
  const auto notes = feed.find("notes_i18n");
  if (notes == feed.end() || !notes->is_object()) return std::nullopt;
  while (cursor < locales.size()) {
    // The cursor moves on before the entry is judged, so a skipped locale is not tried again and
    // the next call resumes after the one returned.
    const std::string locale(locales[cursor++]);
    const auto entry = notes->find(locale);
    if (entry == notes->end() || !entry->is_string()) continue;
    const auto& text = entry->get_ref<const std::string&>();
    if (common::trim_white_space(text).empty()) continue;
    return std::make_pair(locale, cut_to_characters(text, kReleaseNotesLimit));
  }
  return std::nullopt;
}

std::map<std::string, std::string> collect_localized_release_notes(const nlohmann::json& feed) {
  std::map<std::string, std::string> collected;
  size_t cursor = 0;
  while (auto pair = localized_release_notes(kReleaseNoteLocales, cursor, feed)) collected.insert(std::move(*pair));
  return collected;
}

}  // namespace tarvo::desktop

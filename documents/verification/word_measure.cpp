/*
 * Splits texts into counted words and compares two such counts, so that moved words cost nothing
 * and missing or rarer ones do.
 */
#include "documents/verification/word_measure.hpp"

#include "common/text/unicode.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tarvo::documents {

WordCounts word_counts(std::string_view text) {
  WordCounts counts;
  std::string word;
  const auto finish = [&] {
    if (!word.empty()) ++counts[word];
    word.clear();
  };
  for (std::size_t at = 0; at < text.size();) {
    const char32_t c = common::next_scalar(text, at);
    // Anything but a letter or digit ends the word: "Q3-Plan" counts as "q3" and "plan".
    if (!common::is_alphanumeric(c)) {
      finish();
    } else if (c < 0x80) {
      word += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
    } else {
      common::append_utf8(word, c);
    }
  }
  // A word that runs to the end of the text has no separator to close it.
  finish();
  return counts;
}

WordsKept words_kept(const WordCounts& reference, const WordCounts& text, std::size_t named) {
  WordsKept result;
  std::size_t listed = 0;
  for (const auto& [word, count] : reference) {
    const auto found = text.find(word);
    const std::size_t held = found == text.end() ? 0 : std::min(count, found->second);
    result.words += count;
    result.kept += held;
    // Reference 3, text 1 keeps 1 and lists "word (2)". Words past `named` go unlisted but still
    // lower the share.
    if (held < count && listed++ < named) {
      result.missing += fmt::format("{}{} ({})", result.missing.empty() ? "" : ", ", word, count - held);
    }
  }
  return result;
}

}  // namespace tarvo::documents

#pragma once

// The one measure of words that the read-back of a converted file and the
// tests that judge conversions share: a word is a run of letters and
// digits (any script), compared without ASCII case, so a bullet, a rule, a
// note's mark or punctuation a line break moves is no word, and a word is
// kept as often as both texts hold it.

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

namespace tarvo::documents {

using WordCounts = std::map<std::string, std::size_t>;

WordCounts word_counts(std::string_view text);

struct WordsKept {
  std::size_t words = 0;  // of the reference, each as often as it holds it
  std::size_t kept = 0;   // of those, as often as the text holds them too
  // The words the text holds fewer times, "word (missing)" each, in word
  // order, up to `named` of them.
  std::string missing;

  // The share kept; a reference without words loses none.
  double share() const { return words == 0 ? 1.0 : static_cast<double>(kept) / static_cast<double>(words); }
};

WordsKept words_kept(const WordCounts& reference, const WordCounts& text, std::size_t named = 20);

}  // namespace tarvo::documents

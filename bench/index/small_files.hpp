#pragma once

// Generated small text files for the index benches: made-up words drawn
// with falling weights, so the same seed gives the same text on every run.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace tarvo::bench {

// Deterministic 64-bit numbers (splitmix64).
class Numbers {
 public:
  explicit Numbers(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::size_t below(std::size_t bound) { return static_cast<std::size_t>(next() % bound); }

 private:
  std::uint64_t state_;
};

inline constexpr std::size_t kSmallFileVocabulary = 4000;

// The small files' words: made-up words of two to four syllables, and the
// queries' words among them at ranks that make them common but not
// everywhere. Rank r is drawn with a weight falling like 1/r.
inline std::vector<std::string> small_file_words() {
  static const char* const kSyllables[] = {"ka", "lo", "mi", "ne", "ru", "sa", "ti", "vo", "pe", "zu", "an", "or",
                                           "el", "is", "ub", "tra", "ken", "dor", "mal", "sif"};
  Numbers numbers(7);
  std::vector<std::string> words;
  while (words.size() < kSmallFileVocabulary) {
    std::string word;
    for (std::size_t n = 2 + numbers.below(3); n > 0; --n) word += kSyllables[numbers.below(std::size(kSyllables))];
    words.push_back(std::move(word));
  }
  const std::pair<std::size_t, const char*> placed[] = {
      {40, "file"},     {90, "memory"},       {150, "signal"}, {220, "license"},       {300, "configuration"},
      {450, "cluster"}, {600, "fault"},       {700, "allocation"}, {1000, "segmentation"}, {1200, "printf"},
      {1500, "kubernetes"}, {130, "error"},   {260, "free"},   {380, "software"},      {520, "message"},
      {800, "zlib"}};
  for (const auto& [rank, word] : placed) words[rank] = word;
  return words;
}

// One small file's text of `smallest` to `largest` bytes: sentences of 6-20
// words, lines broken near 72 characters, a blank line between paragraphs.
inline std::string small_file_body(Numbers& numbers, const std::vector<std::string>& words, std::size_t smallest,
                                   std::size_t largest) {
  const std::size_t size = smallest + numbers.below(largest - smallest + 1);
  std::string body;
  std::size_t line = 0;
  while (body.size() < size) {
    const std::size_t length = 6 + numbers.below(15);
    for (std::size_t w = 0; w < length; ++w) {
      // 1/r weights: r = V^u for u uniform in [0, 1).
      const double u = static_cast<double>(numbers.next() >> 11) / static_cast<double>(1ull << 53);
      const auto rank = static_cast<std::size_t>(std::pow(static_cast<double>(words.size()), u));
      std::string word = words[std::min(words.size(), std::max<std::size_t>(rank, 1)) - 1];
      if (w == 0) word[0] = static_cast<char>(word[0] - 'a' + 'A');
      if (line + word.size() > 72) {
        body += '\n';
        line = 0;
      } else if (line > 0) {
        body += ' ';
        ++line;
      }
      body += word;
      line += word.size();
    }
    body += '.';
    ++line;
    if (numbers.below(6) == 0) {
      body += "\n\n";
      line = 0;
    }
  }
  body.resize(size);
  return body;
}

}  // namespace tarvo::bench

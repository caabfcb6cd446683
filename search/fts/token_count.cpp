// Counting token starts block by block: a block of ASCII letters and digits
// by its bit masks, and from its first byte past ASCII to its last one
// character by character. A stretch of ASCII alone, the common case, is
// counted whole by count_ascii_token_starts.

#include "search/fts/token_count.hpp"

#include "search/fts/ascii_tokens.hpp"

#include <bit>

namespace tarvo::search {

namespace {

// Where a count stands: the tokens counted, whether the last character read
// is part of a token, and where the last token counted starts.
struct Count {
  int counted = 0;
  bool in_token = false;
  int last_start = 0;
};

CountedTokens whole_ascii_chunk(const unsigned char* text, int from, int most) {
  int starts = 0;
  if (!count_ascii_token_starts(text + from, false, &starts) || starts > most) return {0, from};
  int end = from + kAsciiChunk;
  while (end > from && is_ascii_token_byte(text[end - 1])) --end;
  if (end == from) return {0, from};
  if (end < from + kAsciiChunk) --starts;
  return {starts, end};
}

}  // namespace

CountedTokens count_token_starts(const unsigned char* text, int from, int until, int limit, int most,
                                 CharacterClasses& classes) {
  if (most <= 0 || until <= from || until + kAsciiBlock > limit) return {0, from};
  const bool vectors = classes.ascii_is_alphanumeric();
  if (vectors && until - from == kAsciiChunk) {
    if (const CountedTokens whole = whole_ascii_chunk(text, from, most); whole.end != from) return whole;
  }
  Count count{0, false, from};
  int at = from;
  while (at < until) {
    int past_ascii = until;
    if (vectors) {
      const AsciiMasks masks = ascii_masks(text + at);
      const int ascii = masks.high == 0 ? kAsciiBlock : std::countr_zero(masks.high);
      if (ascii > 0) {
        const std::uint64_t token = ascii == kAsciiBlock ? masks.token : masks.token & ((std::uint64_t{1} << ascii) - 1);
        std::uint64_t starts = token & ~((token << 1) | (count.in_token ? 1 : 0));
        const int found = bit_count(starts);
        if (count.counted + found > most) {
          // The first token past those asked for starts in this block: the
          // count stops at its start.
          for (int skipped = count.counted; skipped < most; ++skipped) starts &= starts - 1;
          return {most, at + std::countr_zero(starts)};
        }
        if (starts != 0) count.last_start = at + kAsciiBlock - 1 - std::countl_zero(starts);
        count.counted += found;
        count.in_token = ((token >> (ascii - 1)) & 1) != 0;
      }
      if (masks.high == 0) {
        at += kAsciiBlock;
        continue;
      }
      past_ascii = at + kAsciiBlock - std::countl_zero(masks.high);
      at += ascii;
    }
    while (at < past_ascii) {
      TokenClass kind = TokenClass::kSeparator;
      int next = at + 1;
      if (text[at] < 0x80) {
        kind = classes.ascii(text[at]);
      } else {
        std::uint32_t code = 0;
        next = read_character(text, at, limit, &code);
        // A character running to the end of what was read may go on past it.
        if (next == limit) return {0, from};
        kind = classes.of(code);
      }
      if (kind == TokenClass::kToken && !count.in_token) {
        if (count.counted == most) return {most, at};
        ++count.counted;
        count.last_start = at;
      }
      if (kind != TokenClass::kJoining) count.in_token = kind == TokenClass::kToken;
      at = next;
    }
  }
  if (!count.in_token) return {count.counted, at};
  // The token running out of the stretch is the cut's.
  if (count.last_start == from) return {0, from};
  return {count.counted - 1, count.last_start};
}

}  // namespace tarvo::search

// Counting token starts block by block: the runs of ASCII of a block by its
// bit masks, each character past ASCII between them on its own. A stretch of ASCII alone, the common case, is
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
  if (!count_ascii_token_starts(text + from, &starts) || starts > most) return {0, from};
  int end = from + kAsciiChunk;
  while (end > from && is_ascii_token_byte(text[end - 1])) --end;
  if (end == from) return {0, from};
  if (end < from + kAsciiChunk) --starts;
  return {starts, end};
}

// The class of the character past ASCII at `at`, `next` after it; -1 in
// `next` when it runs to `limit`, so may go on past what was read.
TokenClass class_past_ascii(const unsigned char* text, int at, int limit, CharacterClasses& classes, int* next) {
  const unsigned char lead = text[at];
  if (lead >= 0xC2 && lead < 0xE0 && at + 2 < limit && (text[at + 1] & 0xC0) == 0x80 &&
      (text[at + 2] & 0xC0) != 0x80) {
    // A well-formed character of two bytes, the most common past ASCII.
    *next = at + 2;
    return classes.of(((lead & 0x1Fu) << 6) | (text[at + 1] & 0x3Fu));
  }
  std::uint32_t code = 0;
  *next = read_character(text, at, limit, &code);
  if (*next == limit) {
    *next = -1;
    return TokenClass::kSeparator;
  }
  return classes.of(code);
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
  // One character: true when the count stops before it, at the start of the
  // first token past those asked for.
  const auto take = [&](TokenClass kind, int at) {
    const bool token = kind == TokenClass::kToken;
    if (token && !count.in_token) {
      if (count.counted == most) return true;
      ++count.counted;
      count.last_start = at;
    }
    count.in_token = token || (count.in_token && kind == TokenClass::kJoining);
    return false;
  };
  int at = from;
  while (at < until) {
    if (!vectors) {
      int next = at + 1;
      const TokenClass kind = text[at] < 0x80 ? classes.ascii(text[at]) : class_past_ascii(text, at, limit, classes, &next);
      if (next < 0) return {0, from};
      if (take(kind, at)) return {most, at};
      at = next;
      continue;
    }
    // A block: its runs of ASCII by the masks, each character past ASCII
    // between them read alone.
    const AsciiMasks masks = ascii_masks(text + at);
    std::uint64_t high = masks.high;
    int offset = 0;
    for (;;) {
      const int ascii_end = high == 0 ? kAsciiBlock : std::countr_zero(high);
      if (ascii_end > offset) {
        const int run = ascii_end - offset;
        const std::uint64_t token =
            (masks.token >> offset) & (run == kAsciiBlock ? ~std::uint64_t{0} : (std::uint64_t{1} << run) - 1);
        std::uint64_t starts = token & ~((token << 1) | (count.in_token ? 1 : 0));
        const int found = bit_count(starts);
        if (count.counted + found > most) {
          // The first token past those asked for starts in this run: the
          // count stops at its start.
          for (int skipped = count.counted; skipped < most; ++skipped) starts &= starts - 1;
          return {most, at + offset + std::countr_zero(starts)};
        }
        if (starts != 0) count.last_start = at + offset + kAsciiBlock - 1 - std::countl_zero(starts);
        count.counted += found;
        count.in_token = ((token >> (run - 1)) & 1) != 0;
      }
      if (ascii_end == kAsciiBlock) {
        at += kAsciiBlock;
        break;
      }
      int next = 0;
      const TokenClass kind = class_past_ascii(text, at + ascii_end, limit, classes, &next);
      if (next < 0) return {0, from};
      if (take(kind, at + ascii_end)) return {most, at + ascii_end};
      offset = next - at;
      if (offset >= kAsciiBlock) {
        at = next;
        break;
      }
      high &= ~std::uint64_t{0} << offset;
    }
  }
  if (!count.in_token) return {count.counted, at};
  // The token running out of the stretch is the cut's.
  if (count.last_start == from) return {0, from};
  return {count.counted - 1, count.last_start};
}

}  // namespace tarvo::search

#pragma once

// The index's tokenizer (porter over unicode61) cuts ASCII text into runs of
// letters and digits, one token each. A snippet deep in a body counts the
// tokens before its window; these find and count those runs many bytes at a
// time, and leave any text past ASCII to the tokenizer itself.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarvo::search {

// What each byte is to the ASCII cut: part of a token (a letter or a digit),
// a separator, or the start of a character the tokenizer judges.
enum AsciiKind : unsigned char { kSeparator, kTokenByte, kBeyondAscii };
inline constexpr std::array<AsciiKind, 256> kAsciiKinds = [] {
  std::array<AsciiKind, 256> kinds{};
  for (int c = 0; c < 256; ++c) {
    const bool token = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    kinds[static_cast<std::size_t>(c)] = c >= 0x80 ? kBeyondAscii : token ? kTokenByte : kSeparator;
  }
  return kinds;
}();

inline bool is_ascii_token_byte(unsigned char c) { return kAsciiKinds[c] == kTokenByte; }

// std::popcount without the instruction is a call into the compiler's
// library, once for every block counted.
inline int bit_count(std::uint64_t bits) {
#if defined(__POPCNT__)
  return std::popcount(bits);
#else
  bits -= (bits >> 1) & 0x5555555555555555u;
  bits = (bits & 0x3333333333333333u) + ((bits >> 2) & 0x3333333333333333u);
  bits = (bits + (bits >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  return static_cast<int>((bits * 0x0101010101010101u) >> 56);
#endif
}

// The bytes of a block of kAsciiBlock bytes that are part of a token, one
// bit each (the first byte the lowest), or kPastAscii when a byte of the
// block is past ASCII.
inline constexpr int kAsciiBlock = 64;
inline constexpr std::uint64_t kPastAscii = ~std::uint64_t{0};

#if defined(__SSE2__)
// 0xFF in each byte of `bytes` that is an ASCII letter or digit.
inline __m128i ascii_token_bytes(__m128i bytes) {
  const __m128i lower = _mm_or_si128(bytes, _mm_set1_epi8(0x20));
  const __m128i letter = _mm_cmplt_epi8(_mm_add_epi8(lower, _mm_set1_epi8(static_cast<char>(128 - 'a'))),
                                        _mm_set1_epi8(static_cast<char>(-128 + 26)));
  const __m128i digit = _mm_cmplt_epi8(_mm_add_epi8(bytes, _mm_set1_epi8(static_cast<char>(128 - '0'))),
                                       _mm_set1_epi8(static_cast<char>(-128 + 10)));
  return _mm_or_si128(letter, digit);
}
#endif

inline std::uint64_t ascii_token_mask(const unsigned char* block) {
#if defined(__SSE2__)
  std::uint64_t token = 0;
  __m128i high = _mm_setzero_si128();
  for (int i = 0; i < kAsciiBlock; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i));
    high = _mm_or_si128(high, bytes);
    token |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(ascii_token_bytes(bytes)))) << i;
  }
  return _mm_movemask_epi8(high) != 0 ? kPastAscii : token;
#else
  std::uint64_t token = 0;
  unsigned char high = 0;
  for (int i = 0; i < kAsciiBlock; ++i) {
    high |= block[i];
    token |= static_cast<std::uint64_t>(is_ascii_token_byte(block[i])) << i;
  }
  return (high & 0x80) != 0 ? kPastAscii : token;
#endif
}

// The bytes counted at once far from any token a snippet shows.
inline constexpr int kAsciiChunk = 1024;

// The tokens that start in the kAsciiChunk bytes at `chunk`, `before`
// telling whether the byte just before them is part of a token; false, with
// nothing counted, when a byte of the chunk is past ASCII.
bool count_ascii_token_starts(const unsigned char* chunk, bool before, int* starts);

}  // namespace tarvo::search

#pragma once

// The index's tokenizer (porter over unicode61) cuts ASCII text into runs of
// letters and digits, one token each. A snippet deep in a body counts the
// tokens before its window; these find and count those runs many bytes at a
// time, and tell where the bytes past ASCII lie for the count to read them.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarvo::search {

inline bool is_ascii_token_byte(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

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

// The bytes of a block of kAsciiBlock bytes that are ASCII letters or
// digits, and those past ASCII, one bit each (the first byte the lowest).
inline constexpr int kAsciiBlock = 64;
struct AsciiMasks {
  std::uint64_t token = 0;
  std::uint64_t high = 0;
};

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

inline AsciiMasks ascii_masks(const unsigned char* block) {
  AsciiMasks masks;
#if defined(__SSE2__)
  for (int i = 0; i < kAsciiBlock; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i));
    masks.high |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(bytes))) << i;
    masks.token |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(ascii_token_bytes(bytes))))
                   << i;
  }
#else
  for (int i = 0; i < kAsciiBlock; ++i) {
    masks.high |= static_cast<std::uint64_t>(block[i] >> 7) << i;
    masks.token |= static_cast<std::uint64_t>(is_ascii_token_byte(block[i])) << i;
  }
#endif
  return masks;
}

// The bytes counted at once far from any token a snippet shows.
inline constexpr int kAsciiChunk = 1024;

// The tokens that start in the kAsciiChunk bytes at `chunk`, the byte
// before them not part of a token; false, with nothing counted, when a byte
// of the chunk is past ASCII.
bool count_ascii_token_starts(const unsigned char* chunk, int* starts);

// Every way of that count this processor runs, the one a byte at a time
// first: each must give that one's answer.
struct AsciiChunkCounter {
  const char* name;
  bool (*count)(const unsigned char* chunk, int* starts);
};
std::vector<AsciiChunkCounter> ascii_chunk_counters();

}  // namespace tarvo::search

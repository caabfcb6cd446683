// Counting the token starts of a chunk of ASCII text: with 32-byte vectors
// and the popcount instruction where the processor has them (asked once),
// else 16 bytes at a time, else a byte at a time. A snippet deep in a long
// body counts every token before its window here.

#include "search/fts/ascii_tokens.hpp"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define TARVO_ASCII_TOKENS_AVX2 1
#endif

namespace tarvo::search {

namespace {

#if defined(TARVO_ASCII_TOKENS_AVX2)
__attribute__((target("avx2"))) inline __m256i token_bytes_avx2(__m256i bytes) {
  const __m256i lower = _mm256_or_si256(bytes, _mm256_set1_epi8(0x20));
  const __m256i letter = _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(-128 + 26)),
                                           _mm256_add_epi8(lower, _mm256_set1_epi8(static_cast<char>(128 - 'a'))));
  const __m256i digit = _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(-128 + 10)),
                                          _mm256_add_epi8(bytes, _mm256_set1_epi8(static_cast<char>(128 - '0'))));
  return _mm256_or_si256(letter, digit);
}

// A token starts where a token byte follows one that is not: one bit per
// byte, 64 bytes at a time, the last bit carried into the next 64.
__attribute__((target("avx2,popcnt"))) bool count_starts_avx2(const unsigned char* chunk, int* starts) {
  std::uint64_t carried = 0;
  __m256i high = _mm256_setzero_si256();
  int counted = 0;
  for (int i = 0; i < kAsciiChunk; i += 64) {
    const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(chunk + i));
    const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(chunk + i + 32));
    high = _mm256_or_si256(high, _mm256_or_si256(first, second));
    const std::uint64_t token =
        static_cast<std::uint32_t>(_mm256_movemask_epi8(token_bytes_avx2(first))) |
        static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(token_bytes_avx2(second)))) << 32;
    counted += static_cast<int>(__builtin_popcountll(token & ~((token << 1) | carried)));
    carried = token >> 63;
  }
  if (_mm256_movemask_epi8(high) != 0) return false;
  *starts = counted;
  return true;
}

bool has_avx2() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
  }();
  return has;
}
#endif

// Each lane of the sums adds at most one per 16 bytes, so a chunk stays
// within a byte's count.
static_assert(kAsciiChunk / 16 < 256);

bool count_starts(const unsigned char* chunk, int* starts) {
#if defined(__SSE2__)
  __m128i sums = _mm_setzero_si128();
  __m128i high = _mm_setzero_si128();
  __m128i previous = _mm_setzero_si128();
  for (int i = 0; i < kAsciiChunk; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chunk + i));
    high = _mm_or_si128(high, bytes);
    const __m128i token = ascii_token_bytes(bytes);
    const __m128i after_token = _mm_or_si128(_mm_slli_si128(token, 1), _mm_srli_si128(previous, 15));
    sums = _mm_sub_epi8(sums, _mm_andnot_si128(after_token, token));
    previous = token;
  }
  if (_mm_movemask_epi8(high) != 0) return false;
  const __m128i total = _mm_sad_epu8(sums, _mm_setzero_si128());
  *starts = _mm_cvtsi128_si32(total) + _mm_cvtsi128_si32(_mm_srli_si128(total, 8));
  return true;
#else
  int counted = 0;
  bool was_token = false;
  for (int i = 0; i < kAsciiChunk; ++i) {
    if (chunk[i] >= 0x80) return false;
    const bool token = is_ascii_token_byte(chunk[i]);
    counted += token && !was_token;
    was_token = token;
  }
  *starts = counted;
  return true;
#endif
}

}  // namespace

bool count_ascii_token_starts(const unsigned char* chunk, int* starts) {
#if defined(TARVO_ASCII_TOKENS_AVX2)
  if (has_avx2()) return count_starts_avx2(chunk, starts);
#endif
  return count_starts(chunk, starts);
}

}  // namespace tarvo::search

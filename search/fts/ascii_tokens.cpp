// Counting the token starts of a chunk of ASCII text: with 64-byte or 32-byte
// vectors and the popcount instruction where the processor has them (asked
// once), else 16 bytes at a time, else a byte at a time. A snippet deep in a
// long body counts every token before its window here.

#include "search/fts/ascii_tokens.hpp"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define TARVO_ASCII_TOKENS_WIDE_VECTORS 1
#endif

namespace tarvo::search {

namespace {

#if defined(TARVO_ASCII_TOKENS_WIDE_VECTORS)
__attribute__((target("avx2"))) inline __m256i token_bytes_avx2(__m256i bytes) {
  const __m256i lower = _mm256_or_si256(bytes, _mm256_set1_epi8(0x20));
  const __m256i letter = _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(-128 + 26)),
                                           _mm256_add_epi8(lower, _mm256_set1_epi8(static_cast<char>(128 - 'a'))));
  const __m256i digit = _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(-128 + 10)),
                                          _mm256_add_epi8(bytes, _mm256_set1_epi8(static_cast<char>(128 - '0'))));
  return _mm256_or_si256(letter, digit);
}

// A token starts where a token byte follows one that is not: one bit per
// byte, 64 bytes at a time, the last bit carried into the next 64. A chunk
// past ASCII is left at its first such block: the count's own blocks take
// all of it again.
__attribute__((target("avx2,popcnt"))) bool count_starts_avx2(const unsigned char* chunk, int* starts) {
  std::uint64_t carried = 0;
  int counted = 0;
  for (int i = 0; i < kAsciiChunk; i += 64) {
    const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(chunk + i));
    const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(chunk + i + 32));
    if (_mm256_movemask_epi8(_mm256_or_si256(first, second)) != 0) return false;
    const std::uint64_t token =
        static_cast<std::uint32_t>(_mm256_movemask_epi8(token_bytes_avx2(first))) |
        static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(token_bytes_avx2(second)))) << 32;
    counted += static_cast<int>(__builtin_popcountll(token & ~((token << 1) | carried)));
    carried = token >> 63;
  }
  *starts = counted;
  return true;
}

// The same with one 64-byte vector a block, its comparisons straight into
// the block's bit mask.
__attribute__((target("avx512f,avx512bw,popcnt"))) bool count_starts_avx512(const unsigned char* chunk,
                                                                              int* starts) {
  const __m512i case_bit = _mm512_set1_epi8(0x20);
  const __m512i a = _mm512_set1_epi8('a');
  const __m512i zero = _mm512_set1_epi8('0');
  const __m512i letters = _mm512_set1_epi8(26);
  const __m512i digits = _mm512_set1_epi8(10);
  std::uint64_t carried = 0;
  int counted = 0;
  for (int i = 0; i < kAsciiChunk; i += 64) {
    const __m512i bytes = _mm512_loadu_si512(chunk + i);
    if (_mm512_movepi8_mask(bytes) != 0) return false;
    // Unsigned, so a byte below 'a' or '0' wraps past the range.
    const __mmask64 letter = _mm512_cmplt_epu8_mask(_mm512_sub_epi8(_mm512_or_si512(bytes, case_bit), a), letters);
    const __mmask64 digit = _mm512_cmplt_epu8_mask(_mm512_sub_epi8(bytes, zero), digits);
    const std::uint64_t token = _cvtmask64_u64(_kor_mask64(letter, digit));
    counted += static_cast<int>(__builtin_popcountll(token & ~((token << 1) | carried)));
    carried = token >> 63;
  }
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

bool has_avx512() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("popcnt");
  }();
  return has;
}
#endif

bool count_starts_bytewise(const unsigned char* chunk, int* starts) {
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
}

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
  return count_starts_bytewise(chunk, starts);
#endif
}

}  // namespace

bool count_ascii_token_starts(const unsigned char* chunk, int* starts) {
#if defined(TARVO_ASCII_TOKENS_WIDE_VECTORS)
  if (has_avx512()) return count_starts_avx512(chunk, starts);
  if (has_avx2()) return count_starts_avx2(chunk, starts);
#endif
  return count_starts(chunk, starts);
}

std::vector<AsciiChunkCounter> ascii_chunk_counters() {
  std::vector<AsciiChunkCounter> counters = {{"bytewise", &count_starts_bytewise}};
#if defined(__SSE2__)
  counters.push_back({"sse2", &count_starts});
#endif
#if defined(TARVO_ASCII_TOKENS_WIDE_VECTORS)
  if (has_avx2()) counters.push_back({"avx2", &count_starts_avx2});
  if (has_avx512()) counters.push_back({"avx512", &count_starts_avx512});
#endif
  return counters;
}

}  // namespace tarvo::search

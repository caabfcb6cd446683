#include "common/crypto/aes256_gcm.hpp"

#include "common/crypto/constant_time.hpp"

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace tarvo::common::aes256_gcm {

#if defined(__x86_64__)

namespace {

constexpr size_t kBlock = 16;

bool processor_has_aes() {
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
  return (ecx & bit_AES) != 0;
}

// The fifteen round keys of FIPS 197's AES-256 key expansion.
struct RoundKeys {
  __m128i keys[15];
  RoundKeys() = default;
  RoundKeys(const RoundKeys&) = delete;
  RoundKeys& operator=(const RoundKeys&) = delete;
  ~RoundKeys() { explicit_bzero(keys, sizeof keys); }
};

// The word-by-word running XOR of one round key's four words.
__attribute__((target("aes,sse2"))) inline __m128i spread(__m128i key) {
  key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
  key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
  return _mm_xor_si128(key, _mm_slli_si128(key, 4));
}

// An even round key from the one two before and the assist of the odd one
// before it (RotWord, SubWord and the round constant in its last word).
__attribute__((target("aes,sse2"))) inline __m128i even_key(__m128i before, __m128i assist) {
  return _mm_xor_si128(spread(before), _mm_shuffle_epi32(assist, 0xff));
}

// An odd round key from the one two before and the even one just made
// (SubWord only).
__attribute__((target("aes,sse2"))) inline __m128i odd_key(__m128i before, __m128i even) {
  return _mm_xor_si128(spread(before), _mm_shuffle_epi32(_mm_aeskeygenassist_si128(even, 0x00), 0xaa));
}

__attribute__((target("aes,sse2"))) void expand(const uint8_t* key, RoundKeys& out) {
  __m128i* k = out.keys;
  k[0] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
  k[1] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key + 16));
  // The round constant is the instruction's immediate, so each step is written out.
  k[2] = even_key(k[0], _mm_aeskeygenassist_si128(k[1], 0x01));
  k[3] = odd_key(k[1], k[2]);
  k[4] = even_key(k[2], _mm_aeskeygenassist_si128(k[3], 0x02));
  k[5] = odd_key(k[3], k[4]);
  k[6] = even_key(k[4], _mm_aeskeygenassist_si128(k[5], 0x04));
  k[7] = odd_key(k[5], k[6]);
  k[8] = even_key(k[6], _mm_aeskeygenassist_si128(k[7], 0x08));
  k[9] = odd_key(k[7], k[8]);
  k[10] = even_key(k[8], _mm_aeskeygenassist_si128(k[9], 0x10));
  k[11] = odd_key(k[9], k[10]);
  k[12] = even_key(k[10], _mm_aeskeygenassist_si128(k[11], 0x20));
  k[13] = odd_key(k[11], k[12]);
  k[14] = even_key(k[12], _mm_aeskeygenassist_si128(k[13], 0x40));
}

__attribute__((target("aes,sse2"))) void encrypt_block(const RoundKeys& keys, const uint8_t* in, uint8_t* out) {
  __m128i state = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), keys.keys[0]);
  for (int round = 1; round < 14; ++round) state = _mm_aesenc_si128(state, keys.keys[round]);
  state = _mm_aesenclast_si128(state, keys.keys[14]);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), state);
}

// A block of GF(2^128) as SP 800-38D numbers its bits: the first byte's
// high bit is bit 0, held as two big-endian halves.
struct Field {
  uint64_t high = 0;
  uint64_t low = 0;
};

uint64_t load_big_endian(const uint8_t* bytes) {
  uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value = (value << 8) | bytes[i];
  return value;
}

void store_big_endian(uint64_t value, uint8_t* bytes) {
  for (int i = 7; i >= 0; --i, value >>= 8) bytes[i] = static_cast<uint8_t>(value);
}

Field load_field(const uint8_t* bytes) { return {load_big_endian(bytes), load_big_endian(bytes + 8)}; }

// X·Y in the field (SP 800-38D, Algorithm 1), with masks where the
// algorithm branches on bits of the operands.
Field multiply(Field x, Field y) {
  Field z;
  Field v = y;
  for (int i = 0; i < 128; ++i) {
    const uint64_t bit = i < 64 ? (x.high >> (63 - i)) & 1 : (x.low >> (127 - i)) & 1;
    const uint64_t take = 0 - bit;
    z.high ^= v.high & take;
    z.low ^= v.low & take;
    const uint64_t carry = 0 - (v.low & 1);
    v.low = (v.low >> 1) | (v.high << 63);
    v.high = (v.high >> 1) ^ (0xe100000000000000ULL & carry);
  }
  return z;
}

// GHASH of the cipher text (no additional data) and the lengths block.
Field authenticate(Field hash_key, const uint8_t* cipher, size_t size) {
  Field y;
  const auto fold = [&](const uint8_t* block) {
    const Field b = load_field(block);
    y = multiply({y.high ^ b.high, y.low ^ b.low}, hash_key);
  };
  size_t at = 0;
  for (; at + kBlock <= size; at += kBlock) fold(cipher + at);
  if (at < size) {
    uint8_t last[kBlock] = {};
    std::memcpy(last, cipher + at, size - at);
    fold(last);
  }
  uint8_t lengths[kBlock] = {};
  store_big_endian(0, lengths);
  store_big_endian(static_cast<uint64_t>(size) * 8, lengths + 8);
  fold(lengths);
  return y;
}

// The cipher set up for one nonce: the round keys, the hash key and the
// first counter block.
struct Setup {
  RoundKeys keys;
  Field hash_key;
  uint8_t counter[kBlock] = {};

  Setup(const uint8_t* key, const uint8_t* nonce) {
    expand(key, keys);
    uint8_t zero[kBlock] = {};
    uint8_t h[kBlock];
    encrypt_block(keys, zero, h);
    hash_key = load_field(h);
    explicit_bzero(h, sizeof h);
    std::memcpy(counter, nonce, kNonceBytes);
    counter[15] = 1;
  }
  Setup(const Setup&) = delete;
  Setup& operator=(const Setup&) = delete;
  ~Setup() { explicit_bzero(&hash_key, sizeof hash_key); }

  // The tag: the first counter block encrypted, XOR the hash.
  void tag(const uint8_t* cipher, size_t size, uint8_t* out) {
    const Field hash = authenticate(hash_key, cipher, size);
    uint8_t mask[kBlock];
    encrypt_block(keys, counter, mask);
    store_big_endian(hash.high, out);
    store_big_endian(hash.low, out + 8);
    for (size_t i = 0; i < kBlock; ++i) out[i] ^= mask[i];
  }

  // Counter mode from the block after the first; `in` may be `out`.
  void stream(const uint8_t* in, size_t size, uint8_t* out) {
    uint8_t block[kBlock];
    uint8_t pad[kBlock];
    std::memcpy(block, counter, kBlock);
    uint32_t count = 1;
    for (size_t at = 0; at < size; at += kBlock) {
      ++count;
      block[12] = static_cast<uint8_t>(count >> 24);
      block[13] = static_cast<uint8_t>(count >> 16);
      block[14] = static_cast<uint8_t>(count >> 8);
      block[15] = static_cast<uint8_t>(count);
      encrypt_block(keys, block, pad);
      const size_t n = size - at < kBlock ? size - at : kBlock;
      for (size_t i = 0; i < n; ++i) out[at + i] = in[at + i] ^ pad[i];
    }
    explicit_bzero(pad, sizeof pad);
  }
};

}  // namespace

bool available() {
  static const bool has = processor_has_aes();
  return has;
}

void seal(const uint8_t* key, const uint8_t* nonce, const uint8_t* plain, size_t size, uint8_t* cipher,
          uint8_t* tag) {
  Setup setup(key, nonce);
  setup.stream(plain, size, cipher);
  setup.tag(cipher, size, tag);
}

bool open(const uint8_t* key, const uint8_t* nonce, const uint8_t* cipher, size_t size, const uint8_t* tag,
          uint8_t* plain) {
  Setup setup(key, nonce);
  uint8_t expected[kTagBytes];
  setup.tag(cipher, size, expected);
  if (!equal_in_constant_time(std::string_view(reinterpret_cast<const char*>(expected), kTagBytes),
                              std::string_view(reinterpret_cast<const char*>(tag), kTagBytes))) {
    return false;
  }
  setup.stream(cipher, size, plain);
  return true;
}

#else

bool available() { return false; }

void seal(const uint8_t*, const uint8_t*, const uint8_t*, size_t, uint8_t*, uint8_t*) { std::abort(); }

bool open(const uint8_t*, const uint8_t*, const uint8_t*, size_t, const uint8_t*, uint8_t*) { std::abort(); }

#endif

}  // namespace tarvo::common::aes256_gcm

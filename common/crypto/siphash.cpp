/*
 * Gathers input bytes into 64-bit blocks and mixes each full one into four keyed words that last
 * between writes. A partial block waits for the next write. Finishing works on a copy of those
 * words, so more can be written after a hash is read.
 */
#include "common/crypto/siphash.hpp"

#include <bit>

namespace tarvo::common {

namespace {

struct State {
  uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }
};

}  // namespace

template <int C, int D>
SipHasher<C, D>::SipHasher(uint64_t k0, uint64_t k1)
    : v0_(k0 ^ 0x736f6d6570736575ULL),
      v1_(k1 ^ 0x646f72616e646f6dULL),
      v2_(k0 ^ 0x6c7967656e657261ULL),
      v3_(k1 ^ 0x7465646279746573ULL) {}

template <int C, int D>
void SipHasher<C, D>::compress(uint64_t block) {
  State s{v0_, v1_, v2_, v3_};
  s.v3 ^= block;
  for (int i = 0; i < C; ++i) s.round();
  s.v0 ^= block;
  v0_ = s.v0;
  v1_ = s.v1;
  v2_ = s.v2;
  v3_ = s.v3;
}

template <int C, int D>
void SipHasher<C, D>::write(const void* data, size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  total_size_ += size;
  for (size_t i = 0; i < size; ++i) {
    // The first byte lands lowest on any machine: after "ab" the tail is 0x6261 and tail_size_ is
    // 2.
    tail_ |= uint64_t{bytes[i]} << (8 * tail_size_);
    if (++tail_size_ == 8) {
      compress(tail_);
      tail_ = 0;
      tail_size_ = 0;
    }
  }
}

template <int C, int D>
void SipHasher<C, D>::write_u64_le(uint64_t v) {
  unsigned char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(v >> (8 * i));
  write(bytes, sizeof bytes);
}

template <int C, int D>
uint64_t SipHasher<C, D>::finish() const {
  // At most seven bytes are pending, so the top byte is free for the length modulo 256: 257 bytes
  // put 1 there.
  const uint64_t last = tail_ | (total_size_ << 56);
  State s{v0_, v1_, v2_, v3_};
  s.v3 ^= last;
  for (int i = 0; i < C; ++i) s.round();
  s.v0 ^= last;
  s.v2 ^= 0xff;
  for (int i = 0; i < D; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

// The member templates are defined only here, so another choice of rounds needs its own line to
// link.
template class SipHasher<1, 3>;

uint64_t siphash13(uint64_t k0, uint64_t k1, std::string_view bytes) {
  SipHasher13 hasher(k0, k1);
  hasher.write(bytes);
  return hasher.finish();
}

}  // namespace tarvo::common

#pragma once

// SipHash, the keyed 64-bit hash of Aumasson and Bernstein, in its 1-3
// variant (one compression round, three finalisation rounds: the fast form
// used for hash keys).
//
// Writes may come in pieces of any size: feeding "ab" then "c" gives the same
// result as feeding "abc" at once.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tarvo::common {

template <int CompressionRounds, int FinalizationRounds>
class SipHasher {
 public:
  explicit SipHasher(uint64_t k0 = 0, uint64_t k1 = 0);

  void write(const void* data, size_t size);
  void write(std::string_view bytes) { write(bytes.data(), bytes.size()); }
  // The eight bytes of `v`, least significant first.
  void write_u64_le(uint64_t v);

  // The hash of everything written so far; the hasher stays usable.
  uint64_t finish() const;

 private:
  void compress(uint64_t block);

  uint64_t v0_, v1_, v2_, v3_;
  uint64_t tail_ = 0;       // bytes not yet forming a whole block, little-endian
  size_t tail_size_ = 0;    // 0..7
  uint64_t total_size_ = 0; // only its low byte enters the hash
};

using SipHasher13 = SipHasher<1, 3>;

extern template class SipHasher<1, 3>;

uint64_t siphash13(uint64_t k0, uint64_t k1, std::string_view bytes);

}  // namespace tarvo::common

#pragma once

// The SHA-256 compression function on the processor's SHA extensions, for
// digests that must not wait for OpenSSL to be loaded and set up (a program
// that digests a file as the first thing it does).

#include <array>
#include <cstddef>
#include <cstdint>

namespace tarvo::common::sha256_rounds {

// Whether this processor has the instructions the rounds use; false on
// every other architecture.
bool available();

using State = std::array<uint32_t, 8>;

// The working words before the first block (FIPS 180-4, 5.3.3).
inline constexpr State kInitialState = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// Folds `blocks` 64-byte blocks at `data` into `state` (the eight working
// words, a first). Only when available().
void compress(State& state, const uint8_t* data, size_t blocks);

// Folds the last `size` bytes of a message of `total` bytes in all (any
// number of them, whole blocks first) and the padding into `state`: the
// state is then the digest's. Only when available().
void finish(State& state, const uint8_t* rest, size_t size, uint64_t total);

// The working words as the digest's 32 bytes, each big-endian.
inline void store_digest(const State& state, uint8_t* out) {
  for (size_t i = 0; i < state.size(); ++i) {
    for (size_t j = 0; j < 4; ++j) out[4 * i + j] = static_cast<uint8_t>(state[i] >> (24 - 8 * j));
  }
}

}  // namespace tarvo::common::sha256_rounds

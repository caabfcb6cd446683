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

// Folds `blocks` 64-byte blocks at `data` into `state` (the eight working
// words, a first). Only when available().
void compress(std::array<uint32_t, 8>& state, const uint8_t* data, size_t blocks);

}  // namespace tarvo::common::sha256_rounds

#pragma once

// AES-256-GCM on the processor's AES instructions, without additional
// authenticated data and with 96-bit nonces, for a program that opens a
// small sealed secret soon after it starts and should not load and set up
// OpenSSL for it. The authentication (GHASH) is computed bit by bit without
// branches or lookups on secret bytes; it is meant for short texts.

#include <cstddef>
#include <cstdint>

namespace tarvo::common::aes256_gcm {

inline constexpr size_t kKeyBytes = 32;
inline constexpr size_t kNonceBytes = 12;
inline constexpr size_t kTagBytes = 16;

// Whether this processor has the instructions the cipher uses; false on
// every other architecture.
bool available();

// Encrypts the `size` bytes at `plain` into `cipher` (which may be `plain`)
// and writes the tag. Only when available().
void seal(const uint8_t* key, const uint8_t* nonce, const uint8_t* plain, size_t size, uint8_t* cipher,
          uint8_t* tag);

// Checks `tag` against the `size` bytes at `cipher` and only when it
// matches decrypts them into `plain` (which may be `cipher`); false, with
// nothing written, when it does not. Only when available().
[[nodiscard]] bool open(const uint8_t* key, const uint8_t* nonce, const uint8_t* cipher, size_t size,
                        const uint8_t* tag, uint8_t* plain);

}  // namespace tarvo::common::aes256_gcm

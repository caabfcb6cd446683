#pragma once

// The hello that opens a computer-use connection proves that the caller
// holds the per-launch key: a keyed BLAKE3 digest over a fixed label, the
// caller's process id and a nonce of its choosing. The desktop program's
// client and the service compute it with these same functions.

#include "common/crypto/blake3.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvo::cua {

// The 16 bytes that open every proof message.
inline constexpr std::string_view kProofContextLabel = "tarvo.cua.hello1";
static_assert(kProofContextLabel.size() == 16);

// The per-launch key travels as 64 hexadecimal characters.
inline constexpr std::size_t kIpcKeyHexLength = 64;
inline constexpr std::string_view kIpcKeyLengthError = "Computer Use IPC secret has invalid length";
inline constexpr std::string_view kIpcKeyDigitError = "invalid digit found in string";

// The key from its text: exactly 64 characters, pairs of digits 0-9, a-f or
// A-F.
tl::expected<common::Blake3Key, std::string> decode_ipc_key(std::string_view text);

// The expected proof: label, NUL, the pid in decimal, NUL, the nonce bytes,
// hashed with the key; 64 lower-case hexadecimal characters.
std::string hello_proof(const common::Blake3Key& key, std::uint32_t pid, std::string_view nonce);

// Byte-for-byte equality in time that depends only on the lengths, so a
// caller cannot learn a proof digit by digit from the answer time.
bool proofs_equal(std::string_view expected, std::string_view given);

}  // namespace tarvo::cua

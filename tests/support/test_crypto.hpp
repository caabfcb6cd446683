#pragma once

// The few primitives the stand-ins need to check what a client signs, on
// OpenSSL directly so that no code under test is involved. Byte strings are
// std::string.

#include <optional>
#include <string>
#include <string_view>

namespace tarvo::testing {

// Standard Base64 (RFC 4648, "+" and "/") with "=" padding.
std::string base64_encode(std::string_view bytes);
// Refuses anything but canonical standard Base64: wrong length, bytes outside
// the alphabet, misplaced padding or non-zero padding bits.
std::optional<std::string> base64_decode(std::string_view text);

std::string sha256(std::string_view bytes);  // 32 bytes

struct TestEd25519Key {
  std::string seed;        // 32 bytes
  std::string public_key;  // 32 bytes
};

TestEd25519Key make_ed25519_key();
std::string ed25519_sign(const TestEd25519Key& key, std::string_view message);  // 64 bytes
bool ed25519_verify(std::string_view public_key, std::string_view message,
                    std::string_view signature);

}  // namespace tarvo::testing

#pragma once

// PBKDF2 with HMAC-SHA-256 (RFC 8018), on the processor's SHA rounds where
// it has them and through OpenSSL's SHA-256 elsewhere. The two keyed HMAC
// states are digested once and copied for every round, so a round costs two
// compressions of one block each: verifying a password against a stored
// verifier stays cheap enough to do on every logon.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace tarvo::common {

std::vector<uint8_t> pbkdf2_hmac_sha256(std::string_view password, std::span<const uint8_t> salt, uint32_t rounds,
                                        std::size_t length);

}  // namespace tarvo::common

#pragma once

// Base64url of RFC 4648 section 5 (alphabet A-Z, a-z, 0-9, "-", "_") without
// padding: the payload of opaque path URIs, where a "/" or "=" would break
// the URL apart.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::common {

std::string base64url_encode_unpadded(std::span<const uint8_t> bytes);
std::string base64url_encode_unpadded(std::string_view bytes);

// The bytes of canonical unpadded text only: every symbol of the alphabet,
// no "=", no length that leaves a lone symbol, and no bits left over in the
// last symbol (so one byte string has exactly one accepted text).
std::optional<std::vector<uint8_t>> base64url_decode_unpadded(std::string_view text);

}  // namespace tarvo::common

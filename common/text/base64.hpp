#pragma once

// Base64 of RFC 4648 with the standard alphabet (A-Z, a-z, 0-9, "+", "/")
// and "=" padding: the form of the saved session's key document, of the
// device public key sent at sign-in, of request digests and signatures, and
// of data URLs.
//
// Decoding is strict, so that one byte string has exactly one accepted text:
// padding is required where the last group is short, no bits may be left
// over in the last symbol, and no white space or line break is skipped.

#include <tl/expected.hpp>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::common {

std::string base64_encode(std::span<const uint8_t> bytes);
std::string base64_encode(std::string_view bytes);

// The decoded bytes, or one of these texts (byte values and offsets in
// decimal, offsets counted from 0):
//   "Invalid symbol {byte}, offset {offset}."       a byte outside the alphabet,
//                                                   or "=" where no padding may be
//   "Invalid input length: {length}"                a last group of one symbol
//   "Invalid last symbol {byte}, offset {offset}."  non-zero bits left over
//   "Invalid padding"                               padding missing or too short
tl::expected<std::vector<uint8_t>, std::string> base64_decode(std::string_view text);

}  // namespace tarvo::common

#pragma once

// The computer-use frame, the same in both directions between the desktop
// program and tarvo-cua-service: a 4-byte little-endian body length and one
// JSON value of 1 to 8 MiB as UTF-8 text.

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace tarvo::cua {

inline constexpr std::size_t kFrameBodyLimit = std::size_t{8} * 1024 * 1024;
inline constexpr std::string_view kFrameBoundsError = "Native Linux frame exceeds bounds";
// What a stream that ends inside a frame reads as.
inline constexpr std::string_view kShortReadError = "failed to fill whole buffer";

// The whole frame (length and compact JSON body) for `value`, or the bounds
// error when the body would be empty or longer than the limit.
tl::expected<std::string, std::string> encode_frame(const nlohmann::json& value);

// One body parsed as a single JSON value; only white space may follow it.
// Nesting deeper than the JSON kit's limit is refused like broken syntax.
tl::expected<nlohmann::json, std::string> decode_frame_body(std::string_view body);

// One frame from a blocking descriptor: two exact reads (length, then a
// body buffer of the declared size), so the bound also bounds the memory a
// peer can claim.
tl::expected<nlohmann::json, std::string> read_frame(int fd);

// One frame to a blocking descriptor, written whole or not at all when the
// body is out of bounds.
tl::expected<void, std::string> write_frame(int fd, const nlohmann::json& value);

}  // namespace tarvo::cua

#pragma once

// UTF-16 little-endian text as bytes, for values kept in the Windows layout
// (the registry model's string values): encoding from UTF-8 and decoding
// back, where an unpaired surrogate is refused.

#include <tl/expected.hpp>

#include <string>
#include <string_view>

namespace tarvo::common {

// The code units of `text`, two bytes each, low byte first. Invalid UTF-8
// is taken as U+FFFD.
std::string utf8_to_utf16le(std::string_view text);

// `bytes` (an even count) as UTF-8; "unpaired surrogate found" for a lone
// high or low surrogate.
tl::expected<std::string, std::string> utf16le_to_utf8(std::string_view bytes);

}  // namespace tarvo::common

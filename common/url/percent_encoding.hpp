#pragma once

// Percent-encoding of path segments and percent-decoding as the URL
// Standard defines them, for every writer and reader of URL text: the URL
// parser itself and the path URIs of the sandbox.

#include <string>
#include <string_view>

namespace tarvo::common {

// Appends `segment` as one path segment: the bytes of the path
// percent-encode set, "/" and "%", and "\" when `encode_backslash` (as a
// special scheme's segment setter does), as "%XX" with upper-case digits.
void append_path_segment_encoded(std::string& out, std::string_view segment, bool encode_backslash);

// "%XX" escapes (hexadecimal digits of either case) become their bytes; a
// "%" without two hexadecimal digits stays as it is.
std::string percent_decode(std::string_view text);

}  // namespace tarvo::common

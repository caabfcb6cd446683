#pragma once

// Percent-decoding as the URL Standard defines it, for every reader of URL
// text: the URL parser itself and the path URIs of the sandbox.

#include <string>
#include <string_view>

namespace tarvo::common {

// "%XX" escapes (hexadecimal digits of either case) become their bytes; a
// "%" without two hexadecimal digits stays as it is.
std::string percent_decode(std::string_view text);

}  // namespace tarvo::common

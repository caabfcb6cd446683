#pragma once

// Host parsing of the URL module. Internal to common/url/url.cpp.

#include <tl/expected.hpp>

#include <string>
#include <string_view>

namespace tarvo::common::url_detail {

// The serialised host of `input` (the text between "//" and the port or
// path): a bracketed IPv6 address, dotted IPv4, a lower-case ASCII domain,
// or, when `is_opaque` (schemes other than the special ones), the text
// itself with controls and non-ASCII bytes escaped. Fails with
// "invalid IPv4 address", "invalid IPv6 address", "invalid domain character"
// or "invalid international domain name".
tl::expected<std::string, std::string> parse_host(std::string_view input, bool is_opaque);

}  // namespace tarvo::common::url_detail

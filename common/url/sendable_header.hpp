#pragma once

// The one check every HTTP client of the program makes before a request
// header goes on the wire, so that no caller's text can end a header line
// early or start one the caller never asked for.

#include <string_view>

namespace tarvo::common {

// Whether a header can go on the wire as one line: a non-empty name without
// a colon, and neither name nor value holding CR, LF or NUL.
bool is_sendable_header(std::string_view name, std::string_view value);

}  // namespace tarvo::common

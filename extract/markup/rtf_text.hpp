#pragma once

// The text of RTF source with its braces and control words removed, in one
// pass over the bytes. Groups are not tracked, so the text of a font table
// comes out with the body, and escapes are not decoded.

#include <string>
#include <string_view>

namespace tarvo::extract {

std::string strip_rtf(std::string_view text);

}  // namespace tarvo::extract

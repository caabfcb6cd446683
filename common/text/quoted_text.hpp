#pragma once

// The one way a text is shown quoted inside a diagnostic (a task's failure
// message, a store error at start-up): in double quotes, with backslash
// escapes, so that a newline or a quote in the text cannot break the line
// that shows it.

#include <string>
#include <string_view>

namespace tarvo::common {

// "a \"b\"\n" for a "b" and a line feed: \" \\ \n \r \t \0 by name, other
// control characters as \u{hex}.
std::string quoted_text(std::string_view text);

}  // namespace tarvo::common

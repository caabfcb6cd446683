#pragma once

// One word of a POSIX shell command line built from outside text: between
// single quotes, inside which the shell gives no character a meaning, and
// each single quote of the text written as '\'' (end the quote, an escaped
// quote, quote again). Whatever the text holds, the shell reads it back as
// exactly one word, unchanged.

#include <string>
#include <string_view>

namespace tarvo::common {

// "'a b'" for a b, "'it'\\''s'" for it's, "''" for the empty text.
std::string shell_single_quoted(std::string_view text);

}  // namespace tarvo::common

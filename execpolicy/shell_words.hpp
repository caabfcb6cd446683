#pragma once

// POSIX shell word splitting without any expansion, for the examples a
// policy writes as one string ("git commit -m 'two words'").

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::execpolicy {

// The words of `text` by the shell's quoting rules: unquoted space, tab and
// newline separate; "#" at the start of a word comments out the rest of the
// line; single quotes are literal; inside double quotes a backslash escapes
// only $ ` " \ and a newline; outside them it escapes any character. Nothing
// when the text ends inside quotes or after an unquoted backslash.
std::optional<std::vector<std::string>> split_shell_words(std::string_view text);

}  // namespace tarvo::execpolicy

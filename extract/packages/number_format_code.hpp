#pragma once

// What the number format codes of workbooks write around their fields: the
// literal pieces a date, time or scientific format shows as they stand.

#include <cstddef>
#include <string>
#include <string_view>

namespace tarvo::extract {

// The literal of the format code at `at` (a quoted text, an escaped
// character, a "_x" space, a "*x" fill, a bracketed colour or locale):
// appends what it shows to `shown` and moves `at` to its last character.
// False when no literal starts there. A text or bracket left open runs to
// the end of the code.
inline bool take_format_literal(std::string_view code, std::size_t& at, std::string& shown) {
  const char c = code[at];
  if (c == '"' || c == '[') {
    const std::size_t close = code.find(c == '"' ? '"' : ']', at + 1);
    const std::size_t end = close == std::string_view::npos ? code.size() : close;
    if (c == '"') shown.append(code.substr(at + 1, end - at - 1));
    at = end == code.size() ? code.size() - 1 : end;
    return true;
  }
  if ((c == '\\' || c == '_' || c == '*') && at + 1 < code.size()) {
    if (c == '\\') shown.push_back(code[at + 1]);
    if (c == '_') shown.push_back(' ');
    ++at;
    return true;
  }
  return false;
}

}  // namespace tarvo::extract

/*
 * Copies the text between single quotes byte by byte; the reserved size is exact when it holds no
 * quote.
 */
#include "common/text/shell_quote.hpp"

namespace tarvo::common {

std::string shell_single_quoted(std::string_view text) {
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted += '\'';
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

}  // namespace tarvo::common

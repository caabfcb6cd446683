/*
 * Tests header text for characters that would break its single line.
 */
#include "common/url/sendable_header.hpp"

namespace tarvo::common {
namespace {

bool holds_line_end_or_nul(std::string_view text) {
  // The explicit length keeps the NUL in the set; without it the literal would end there.
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

}  // namespace

bool is_sendable_header(std::string_view name, std::string_view value) {
  return !name.empty() && name.find(':') == std::string_view::npos && !holds_line_end_or_nul(name) &&
         !holds_line_end_or_nul(value);
}

}  // namespace tarvo::common

#pragma once

// Lines of an HTTP response head as libcurl hands them over, one at a time
// with their line end.

#include <optional>
#include <string_view>
#include <utility>

namespace tarvo::common {

// Without leading blanks (space, tab) and trailing blanks and line ends.
constexpr std::string_view trim_header_text(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

struct HeaderField {
  std::string_view name;
  std::string_view value;
};

// "Name: value" split at its first colon, both parts trimmed; none for a
// line without a colon (the status line, the blank line ending the head).
constexpr std::optional<HeaderField> split_header_line(std::string_view line) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return HeaderField{trim_header_text(line.substr(0, colon)), trim_header_text(line.substr(colon + 1))};
}

}  // namespace tarvo::common

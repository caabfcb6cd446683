#include "assistant/answer/trailing_newlines.hpp"

#include <cstddef>

namespace tarvo::assistant {

void pad_trailing_newlines(std::uint8_t count, std::string& text) {
  // A line feed byte never occurs inside a multi-byte UTF-8 character, so
  // walking back byte by byte walks back character by character here.
  std::size_t present = 0;
  while (present < text.size() && text[text.size() - 1 - present] == '\n') ++present;
  if (present < count) text.append(count - present, '\n');
}

}  // namespace tarvo::assistant

// See long_string_elider.hpp.

#include "assistant/stream/long_string_elider.hpp"

#include <utility>

namespace tarvo::assistant {

void LongStringElider::start(std::string& line) {
  const std::string read = std::exchange(line, {});
  *this = LongStringElider{};
  append(line, read);
}

void LongStringElider::append(std::string& line, std::string_view bytes) {
  for (const char c : bytes) {
    if (!in_string_) {
      line += c;
      if (c == '"') {
        in_string_ = true;
        string_start_ = line.size();
      }
      continue;
    }
    const bool closes = !escaped_ && c == '"';
    escaped_ = !escaped_ && c == '\\';
    if (eliding_) {
      if (closes) {
        line += kElidedStringText;
        line += '"';
        in_string_ = false;
        eliding_ = false;
      }
      continue;
    }
    line += c;
    if (closes) {
      in_string_ = false;
    } else if (line.size() - string_start_ > kElidedStringBytes) {
      line.resize(string_start_);
      eliding_ = true;
    }
  }
}

}  // namespace tarvo::assistant

// See long_string_elider.hpp.

#include "assistant/stream/long_string_elider.hpp"

#include <utility>

namespace tarvo::assistant {

// The line being written: at its end when appending, or over the bytes
// already read when the line is shortened in place (each byte is then
// written at or before where it was read, since eliding only shortens).
struct LineWriter {
  std::string& line;
  std::size_t end;

  void put(char c) {
    if (end < line.size()) {
      line[end] = c;
    } else {
      line += c;
    }
    ++end;
  }
  void put(std::string_view text) {
    for (const char c : text) put(c);
  }
};

void LongStringElider::feed(LineWriter& out, char c) {
  if (!in_string_) {
    out.put(c);
    if (c == '"') {
      in_string_ = true;
      string_start_ = out.end;
    }
    return;
  }
  const bool closes = !escaped_ && c == '"';
  escaped_ = !escaped_ && c == '\\';
  if (eliding_) {
    if (closes) {
      out.put(kElidedStringText);
      out.put('"');
      in_string_ = false;
      eliding_ = false;
    }
    return;
  }
  out.put(c);
  if (closes) {
    in_string_ = false;
  } else if (out.end - string_start_ > kElidedStringBytes) {
    out.end = string_start_;
    eliding_ = true;
  }
}

void LongStringElider::start(std::string& line) {
  *this = LongStringElider{};
  // Shortened where it lies: a copy of a line this long would double it.
  LineWriter out{line, 0};
  const std::size_t size = line.size();
  for (std::size_t read = 0; read < size; ++read) feed(out, line[read]);
  line.resize(out.end);
}

void LongStringElider::append(std::string& line, std::string_view bytes) {
  LineWriter out{line, line.size()};
  for (const char c : bytes) {
    feed(out, c);
    if (out.end < line.size()) line.resize(out.end);
  }
}

}  // namespace tarvo::assistant

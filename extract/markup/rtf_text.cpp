#include "extract/markup/rtf_text.hpp"

namespace tarvo::extract {

namespace {

bool is_control_run_char(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

}  // namespace

std::string strip_rtf(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  // Braces and control sequences are all ASCII, so the scan goes byte by
  // byte; the bytes of other characters are copied through unchanged.
  while (i < text.size()) {
    const char c = text[i];
    if (c == '{' || c == '}') {
      ++i;
      continue;
    }
    if (c != '\\') {
      out.push_back(c);
      ++i;
      continue;
    }
    // A control sequence.
    if (i + 1 >= text.size()) break;
    const char next = text[i + 1];
    if (next == '\\' || next == '{' || next == '}') {
      out.push_back(next);
      i += 2;
      continue;
    }
    std::size_t end = i + 1;
    if (is_control_run_char(static_cast<unsigned char>(next))) {
      while (end < text.size() && is_control_run_char(static_cast<unsigned char>(text[end]))) ++end;
      if (end >= text.size()) break;
    }
    // `end` is the character that ends the sequence: a space is its
    // delimiter; anything else is scanned as the next character.
    i = text[end] == ' ' ? end + 1 : end;
  }
  return out;
}

}  // namespace tarvo::extract

// The scan is byte-wise: the characters XML refuses are all one byte (C0
// controls) or three (U+FFFE, U+FFFF, surrogate code points), so no full
// decoder is needed and ill-formed bytes pass through unjudged.

#include "common/text/xml_escape.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace tarvo::common {
namespace {

// The length of the unfit character at `i` and its code point, or 0.
std::size_t unfit_at(std::string_view text, std::size_t i, char32_t& code) {
  const auto byte = static_cast<unsigned char>(text[i]);
  if (byte < 0x20) {
    code = byte;
    return xml_char_allowed(byte) ? 0 : 1;
  }
  if ((byte != 0xEF && byte != 0xED) || i + 2 >= text.size()) return 0;
  const auto second = static_cast<unsigned char>(text[i + 1]);
  const auto third = static_cast<unsigned char>(text[i + 2]);
  if ((third & 0xC0) != 0x80) return 0;
  const bool noncharacter = byte == 0xEF && second == 0xBF && (third == 0xBE || third == 0xBF);
  const bool surrogate = byte == 0xED && second >= 0xA0 && second <= 0xBF;
  if (!noncharacter && !surrogate) return 0;
  code = static_cast<char32_t>(((byte & 0x0F) << 12) | ((second & 0x3F) << 6) | (third & 0x3F));
  return 3;
}

template <typename Emit>
void walk(std::string_view text, Emit&& emit) {
  for (std::size_t i = 0; i < text.size();) {
    char32_t code = 0;
    if (const std::size_t length = unfit_at(text, i, code)) {
      emit(std::string_view{}, code);
      i += length;
    } else {
      emit(text.substr(i, 1), code);
      ++i;
    }
  }
}

}  // namespace

bool xml_char_allowed(char32_t c) {
  if (c < 0x20) return c == 0x09 || c == 0x0A || c == 0x0D;
  if (c < 0xD800) return true;
  if (c < 0xE000) return false;
  if (c <= 0xFFFD) return true;
  return c >= 0x10000 && c <= 0x10FFFF;
}

std::string xml_fit_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  walk(text, [&](std::string_view kept, char32_t) { out += kept; });
  return out;
}

std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  walk(text, [&](std::string_view kept, char32_t) {
    if (kept.empty()) return;
    switch (kept.front()) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\'': out += "&apos;"; break;
      case '"': out += "&quot;"; break;
      default: out += kept;
    }
  });
  return out;
}

// "_x" then four hex digits and "_": what a reader takes for an escape.
bool escape_shaped_at(std::string_view text, std::size_t i) {
  if (i + 7 > text.size() || text[i] != '_' || text[i + 1] != 'x' || text[i + 6] != '_') return false;
  return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(i + 2), text.begin() + static_cast<std::ptrdiff_t>(i + 6),
                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

std::string ooxml_escaped_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  walk(text, [&](std::string_view kept, char32_t code) {
    const std::size_t here = at;
    at += kept.empty() ? (code < 0x20 ? 1 : 3) : 1;
    if (kept.empty()) {
      out += fmt::format("_x{:04X}_", static_cast<unsigned>(code));
    } else if (escape_shaped_at(text, here)) {
      // typed text that looks like an escape keeps its underscore escaped,
      // or a reader would turn "_x000D_" into a carriage return
      out += "_x005F_";
    } else {
      out += kept;
    }
  });
  return out;
}

void UnfitXmlCharacters::add(std::string_view text) {
  walk(text, [&](std::string_view kept, char32_t code) {
    if (!kept.empty()) return;
    ++count;
    if (std::find(distinct.begin(), distinct.end(), code) == distinct.end()) distinct.push_back(code);
  });
}

std::string UnfitXmlCharacters::names() const {
  std::string out;
  for (char32_t code : distinct) out += fmt::format("{}U+{:04X}", out.empty() ? "" : ", ", static_cast<unsigned>(code));
  return out;
}

}  // namespace tarvo::common

namespace tarvo::common {

std::string UnfitXmlCharacters::note(std::string_view how) const {
  if (count == 0) return {};
  return fmt::format("{} character{} that XML documents cannot hold ({}) {} {}", count, count == 1 ? "" : "s", names(),
                     count == 1 ? "was" : "were", how);
}

}  // namespace tarvo::common

/*
 * Renders JSON values as tagged text by walking them recursively and appending to one output
 * string. Lists and single values call each other, so nesting of any shape follows the same rules.
 * Strings and object keys share one quoting routine, which decodes UTF-8 to decide what to escape,
 * and floating-point numbers go through the public double formatter.
 */
#include "documents/text/enum_list_text.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>
#include <system_error>

namespace tarvo::documents {
namespace {

using nlohmann::json;

// Characters shown as \u{hex} rather than as themselves: those a reader
// cannot see or that change how their neighbours show.
bool shown_as_escape(UChar32 c) {
  if (c == ' ') return false;
  if (u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND)) return true;
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return true;
    default:
      return false;
  }
}

void append_quoted(std::string_view text, std::string& out) {
  out += '"';
  int32_t index = 0;
  const auto length = static_cast<int32_t>(text.size());
  while (index < length) {
    const int32_t start = index;
    UChar32 c = 0;
    // U8_NEXT moves index past the sequence it decodes and sets c negative for ill-formed bytes.
    // The continue statements in the switch below therefore go straight on to the next character.
    U8_NEXT(text.data(), index, length, c);
    switch (c) {
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\0':
        out += "\\0";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '"':
        out += "\\\"";
        continue;
      default:
        break;
    }
    if (c < 0) {
      out += "\xEF\xBF\xBD";  // U+FFFD for bytes that are not UTF-8
    } else if (shown_as_escape(c)) {
      out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(c));
    } else {
      // Copies the original bytes from start to the advanced index, so a multi-byte character
      // passes through without being encoded again.
      out.append(text.substr(start, index - start));
    }
  }
  out += '"';
}

void append_value(const json& value, std::string& out);

void append_list(const json& members, std::string& out) {
  out += '[';
  bool first = true;
  for (const json& member : members) {
    if (!first) out += ", ";
    first = false;
    append_value(member, out);
  }
  out += ']';
}

void append_value(const json& value, std::string& out) {
  switch (value.type()) {
    case json::value_t::null:
      out += "Null";
      return;
    case json::value_t::boolean:
      out += value.get<bool>() ? "Bool(true)" : "Bool(false)";
      return;
    // The JSON parser stores non-negative integers as unsigned, so values above the int64_t
    // maximum keep their digits; negative ones arrive as number_integer.
    case json::value_t::number_unsigned:
      out += fmt::format("Number({})", value.get<uint64_t>());
      return;
    case json::value_t::number_integer:
      out += fmt::format("Number({})", value.get<int64_t>());
      return;
    case json::value_t::number_float:
      // The formatter keeps a fraction or exponent, so 1.0 shows as Number(1.0) while the integer
      // 1 shows as Number(1).
      out += "Number(" + double_text(value.get<double>()) + ")";
      return;
    case json::value_t::string:
      out += "String(";
      append_quoted(value.get_ref<const std::string&>(), out);
      out += ')';
      return;
    case json::value_t::array:
      out += "Array ";
      append_list(value, out);
      return;
    case json::value_t::object: {
      out += "Object {";
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out += ", ";
        first = false;
        append_quoted(key, out);
        out += ": ";
        append_value(member, out);
      }
      out += '}';
      return;
    }
    default:  // binary and discarded values never come from JSON text
      out += "Null";
      return;
  }
}

}  // namespace

// Shortest digits that read back to the same double; positional between
// 1e-4 and 1e16 (with ".0" when whole), otherwise d.ddde[-]x.
std::string double_text(double value) {
  char buffer[64];
  const double magnitude = std::fabs(value);
  // Zero is tested apart because its magnitude is below 1e-4 and it would otherwise take the
  // exponent form. The range also bounds the positional text, which fits easily in the 64-byte
  // buffer.
  if (value == 0 || (magnitude >= 1e-4 && magnitude < 1e16)) {
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    std::string text(buffer, error == std::errc() ? end : buffer);
    // A whole value such as 3 comes back from to_chars as "3" and becomes "3.0".
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
  }
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view scientific(buffer, error == std::errc() ? end : buffer);
  const auto e = scientific.find('e');
  if (e == std::string_view::npos) return std::string(scientific);  // inf or nan, which JSON text cannot hold
  std::string text(scientific.substr(0, e + 1));
  std::string_view exponent = scientific.substr(e + 1);
  // to_chars writes a sign and at least two exponent digits. The sign is kept only when negative
  // and leading zeros are dropped down to one digit: "1e-05" becomes "1e-5", and "2.5e+16" becomes
  // "2.5e16".
  if (exponent.front() == '-') text += '-';
  if (exponent.front() == '-' || exponent.front() == '+') exponent.remove_prefix(1);
  while (exponent.size() > 1 && exponent.front() == '0') exponent.remove_prefix(1);
  text += exponent;
  return text;
}


std::string enum_list_text(const json& members) {
  std::string out;
  // Calling append_list directly leaves the outermost list without the "Array " tag that nested
  // arrays get.
  append_list(members, out);
  return out;
}

}  // namespace tarvo::documents

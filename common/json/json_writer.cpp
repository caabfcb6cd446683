#include "common/json/json_writer.hpp"

#include "common/json/json_size.hpp"
#include "common/text/unicode.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

namespace tarvo::common {
namespace {

// nlohmann's own float printing round-trips but is not always the shortest
// (about one double in two thousand gets a 17th digit), so floats are
// printed here and everything else is left to the library.
void write_float(double value, std::string& out) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  out += text;
  if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

void new_line(JsonLayout layout, std::size_t depth, std::string& out) {
  if (layout != JsonLayout::kPretty) return;
  out += '\n';
  out.append(2 * depth, ' ');
}

// A string as the library writes it (without the escape of everything past
// ASCII): the short escapes for quote, backslash, backspace, tab, newline,
// form feed and carriage return, \u00XX for the other bytes below 0x20,
// every other byte as it is. False, with nothing written, when the text is
// not valid UTF-8: the library's decoder replaces the bad bytes. The
// library decodes every byte to write a string; most are plain.
bool append_valid_string(std::string_view text, std::string& out) {
  unsigned char any = 0;
  for (const char c : text) any |= static_cast<unsigned char>(c);
  if ((any & 0x80) != 0 && !is_valid_utf8(text)) return false;
  // Sized once and filled in place: a tool's output nested in a request is
  // one long string with a quote every few bytes, and an append per run
  // cost more than the bytes.
  const std::size_t extra = json_escape_extra(text);
  const std::size_t start = out.size();
  out.resize(start + text.size() + extra + 2);
  char* at = out.data() + start;
  *at++ = '"';
  if (extra == 0) {
    at = std::copy(text.begin(), text.end(), at);
    *at = '"';
    return true;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::size_t copied = 0;
  for (std::size_t i = next_json_escape(text, 0); i < text.size(); i = next_json_escape(text, i + 1)) {
    const auto byte = static_cast<unsigned char>(text[i]);
    at = std::copy(text.data() + copied, text.data() + i, at);
    copied = i + 1;
    *at++ = '\\';
    switch (byte) {
      case '"':
        *at++ = '"';
        break;
      case '\\':
        *at++ = '\\';
        break;
      case '\b':
        *at++ = 'b';
        break;
      case '\t':
        *at++ = 't';
        break;
      case '\n':
        *at++ = 'n';
        break;
      case '\f':
        *at++ = 'f';
        break;
      case '\r':
        *at++ = 'r';
        break;
      default:
        at = std::copy_n("u00", 3, at);
        *at++ = kHex[byte >> 4];
        *at++ = kHex[byte & 0xF];
    }
  }
  at = std::copy(text.data() + copied, text.data() + text.size(), at);
  *at = '"';
  return true;
}

// One writer per text: scalars and names go through the library's own
// serializer straight into the text, with no string made per value.
template <class Json>
class Writer {
 public:
  Writer(JsonLayout layout, std::string& out)
      : layout_(layout),
        out_(out),
        serializer_(nlohmann::detail::output_adapter<char, std::string>(out), ' ', Json::error_handler_t::replace) {}

  void value(const Json& value, std::size_t depth) {
    if (value.is_number_float()) {
      write_float(value.template get<double>(), out_);
      return;
    }
    if (value.is_string()) {
      string(value.template get_ref<const std::string&>());
      return;
    }
    if (!value.is_structured() || value.empty()) {
      serializer_.dump(value, false, false, 0);
      return;
    }
    const bool object = value.is_object();
    out_ += object ? '{' : '[';
    bool first = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (!first) out_ += ',';
      first = false;
      new_line(layout_, depth + 1, out_);
      if (object) {
        string(it.key());
        out_ += layout_ == JsonLayout::kPretty ? ": " : ":";
      }
      this->value(it.value(), depth + 1);
    }
    new_line(layout_, depth, out_);
    out_ += object ? '}' : ']';
  }

 private:
  void string(const std::string& text) {
    if (append_valid_string(text, out_)) return;
    name_.template get_ref<std::string&>() = text;
    serializer_.dump(name_, false, false, 0);
  }

  JsonLayout layout_;
  std::string& out_;
  nlohmann::detail::serializer<Json> serializer_;
  Json name_ = std::string();
};

template <class Json>
std::string write_any(const Json& value, JsonLayout layout) {
  std::string out;
  Writer<Json>(layout, out).value(value, 0);
  return out;
}

}  // namespace

std::string write_json(const nlohmann::json& value, JsonLayout layout) {
  // A request body of a megabyte or more grown by doubling is copied and
  // its fresh pages touched twice over; counted first, it is made once.
  std::string out;
  out.reserve(compact_json_size(value).value_or(0));
  Writer<nlohmann::json>(layout, out).value(value, 0);
  return out;
}

std::string write_json(const nlohmann::ordered_json& value, JsonLayout layout) {
  return write_any(value, layout);
}

std::string write_json_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_json_string(out, text);
  return out;
}

void append_json_string(std::string& out, std::string_view text) {
  // Text that is not valid UTF-8 goes through the library's decoder, which
  // replaces the bad bytes.
  if (!append_valid_string(text, out)) out += write_json(nlohmann::json(std::string(text)));
}

void append_json_float(std::string& out, double value) { write_float(value, out); }

}  // namespace tarvo::common

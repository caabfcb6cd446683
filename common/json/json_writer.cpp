#include "common/json/json_writer.hpp"

#include <nlohmann/json.hpp>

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

template <class Json>
void write_scalar(const Json& value, std::string& out) {
  out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void new_line(JsonLayout layout, std::size_t depth, std::string& out) {
  if (layout != JsonLayout::kPretty) return;
  out += '\n';
  out.append(2 * depth, ' ');
}

template <class Json>
void write_value(const Json& value, JsonLayout layout, std::size_t depth, std::string& out) {
  if (value.is_number_float()) {
    write_float(value.template get<double>(), out);
    return;
  }
  if (!value.is_structured() || value.empty()) {
    write_scalar(value, out);
    return;
  }
  const bool object = value.is_object();
  out += object ? '{' : '[';
  bool first = true;
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (!first) out += ',';
    first = false;
    new_line(layout, depth + 1, out);
    if (object) {
      write_scalar(Json(it.key()), out);
      out += layout == JsonLayout::kPretty ? ": " : ":";
    }
    write_value(it.value(), layout, depth + 1, out);
  }
  new_line(layout, depth, out);
  out += object ? '}' : ']';
}

template <class Json>
std::string write_any(const Json& value, JsonLayout layout) {
  std::string out;
  write_value(value, layout, 0, out);
  return out;
}

}  // namespace

std::string write_json(const nlohmann::json& value, JsonLayout layout) {
  return write_any(value, layout);
}

std::string write_json(const nlohmann::ordered_json& value, JsonLayout layout) {
  return write_any(value, layout);
}

std::string write_json_string(std::string_view text) { return write_json(nlohmann::json(std::string(text))); }

}  // namespace tarvo::common

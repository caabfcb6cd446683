/*
 * Renders JSON values and single floats as prompt text; for an array, serialization comes first
 * and the angle brackets are replaced in its finished text.
 */
#include "memory/learning/prompt_json.hpp"

#include "common/json/json_writer.hpp"

#include <charconv>
#include <cmath>
#include <exception>

namespace tarvo::memory {

std::string escape_angles(std::string_view json_text) {
  std::string out;
  out.reserve(json_text.size());
  for (const char c : json_text) {
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else {
      out += c;
    }
  }
  return out;
}

tl::expected<std::string, MemoryError> json_with_escaped_angles(const std::vector<nlohmann::json>& values) {
  try {
    return escape_angles(common::write_json(nlohmann::json(values)));
  } catch (const std::exception& error) {
    return tl::unexpected(MemoryError::serialization(error.what()));
  }
}

std::string f32_json_text(float value) {
  if (!std::isfinite(value)) return "null";
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, result.ptr);
  // The shortest form of 1.0f is "1", which becomes "1.0"; "1e+20" already has an exponent.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

}  // namespace tarvo::memory

#pragma once

// JSON text out of nlohmann values. Members come out in the value's own
// order: ascending byte order of the names for nlohmann::json, insertion
// (declaration) order for nlohmann::ordered_json.

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>

namespace tarvo::common {

enum class JsonLayout {
  kCompact,  // {"a":1,"b":[1,2]}
  kPretty,   // one member or element per line, indented by two spaces,
             // `"key": value`, no newline after the last bracket; empty
             // containers stay "{}" and "[]"
};

// Floats are written with the shortest digits that read back to the same
// double, with ".0" when no point or exponent shows (2.0 -> "2.0", 1e21 ->
// "1e+21"); NaN and infinities, which JSON cannot hold, become null. Bytes of
// a string that are not valid UTF-8 are written as U+FFFD.
std::string write_json(const nlohmann::json& value, JsonLayout layout = JsonLayout::kCompact);
std::string write_json(const nlohmann::ordered_json& value, JsonLayout layout = JsonLayout::kCompact);

// One JSON string: `text` quoted and escaped as write_json() writes strings,
// for writers that lay out a record's members themselves.
std::string write_json_string(std::string_view text);

// The same string, and a float as write_json() writes one (null when it is
// not finite), at the end of `out`: for writers that build a long text.
void append_json_string(std::string& out, std::string_view text);
void append_json_float(std::string& out, double value);

}  // namespace tarvo::common

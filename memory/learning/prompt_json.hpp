#pragma once

// Memory text that goes into a model prompt (saved preferences, recalled
// facts) is compact JSON with every "<" and ">" written as \u003c and
// \u003e: still valid JSON with the same values, but it can never open or
// close a tag of the prompt around it, such as </memory-context>.

#include "memory/memory_error.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace tarvo::memory {

// The JSON text with its angle brackets escaped.
std::string escape_angles(std::string_view json_text);

// The values as one compact JSON array (object members in ascending key
// order), angle brackets escaped.
tl::expected<std::string, MemoryError> json_with_escaped_angles(const std::vector<nlohmann::json>& values);

// A single-precision value as JSON: the shortest digits that read back to
// the same float, with ".0" on whole numbers; null when not finite.
std::string f32_json_text(float value);

}  // namespace tarvo::memory

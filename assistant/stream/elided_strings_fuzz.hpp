#pragma once

// The bound the fuzz targets of the event stream check on every event they
// parse: no string, key or value, is longer than the elider keeps.

#include "assistant/stream/long_string_elider.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace tarvo::assistant::fuzzing {

inline bool strings_bounded(const nlohmann::json& value) {
  if (value.is_string()) return value.get_ref<const std::string&>().size() <= kElidedStringBytes;
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      if (key.size() > kElidedStringBytes || !strings_bounded(member)) return false;
    }
  }
  if (value.is_array()) {
    for (const auto& element : value) {
      if (!strings_bounded(element)) return false;
    }
  }
  return true;
}

}  // namespace tarvo::assistant::fuzzing

#pragma once

// Reading one member of a parsed JSON value without exceptions: null when the
// value is not an object, lacks the member, or (for the string form) the
// member is not a string. The pointer forms take null and answer null, so
// lookups chain: json_member(json_member(&event, "response"), "error").

#include <nlohmann/json.hpp>

#include <initializer_list>
#include <string>
#include <string_view>

namespace tarvo::common {

inline const nlohmann::json* json_member(const nlohmann::json& value, std::string_view name) {
  if (!value.is_object()) return nullptr;
  const auto found = value.find(name);
  return found == value.end() ? nullptr : &*found;
}

inline const nlohmann::json* json_member(const nlohmann::json* value, std::string_view name) {
  return value == nullptr ? nullptr : json_member(*value, name);
}

// The member at the end of `names`, one object member at a time:
// json_member_path(schema, {"properties", "edits", "items"}).
inline const nlohmann::json* json_member_path(const nlohmann::json& value,
                                              std::initializer_list<std::string_view> names) {
  const nlohmann::json* at = &value;
  for (std::string_view name : names) at = json_member(at, name);
  return at;
}

inline const std::string* json_string_member(const nlohmann::json& value, std::string_view name) {
  const nlohmann::json* found = json_member(value, name);
  return found != nullptr && found->is_string() ? found->get_ptr<const std::string*>() : nullptr;
}

inline const std::string* json_string_member(const nlohmann::json* value, std::string_view name) {
  return value == nullptr ? nullptr : json_string_member(*value, name);
}

}  // namespace tarvo::common

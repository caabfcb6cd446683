/*
 * Walks a value and its schema downwards in step and builds a new value, leaving both inputs
 * untouched. walk_argument_schema handles arrays and whole objects; walk_schema_properties chooses
 * the next member to keep and calls back into walk_argument_schema for its value. Where the schema
 * says nothing about a place, kNoSchema is handed down and the content there is kept, nulls
 * included.
 */
#include "assistant/chat/arguments/argument_walk.hpp"

#include <string_view>

namespace tarvo::assistant {
namespace {

using nlohmann::json;

// A null value is not an object, so schema_member finds no keyword in it.
const json kNoSchema = nullptr;

// The schema's member `key` when the schema is an object holding it.
const json* schema_member(const json& schema, std::string_view key) {
  if (!schema.is_object()) return nullptr;
  const auto found = schema.find(key);
  return found == schema.end() ? nullptr : &*found;
}

const json* properties_object(const json& schema) {
  const json* properties = schema_member(schema, "properties");
  return properties != nullptr && properties->is_object() ? properties : nullptr;
}

bool names_as_required(const json& schema, const std::string& key) {
  const json* required = schema_member(schema, "required");
  if (required == nullptr || !required->is_array()) return false;
  for (const json& name : *required) {
    if (name.is_string() && name.get_ref<const std::string&>() == key) return true;
  }
  return false;
}

}  // namespace

json walk_argument_schema(const json& value, const json& schema) {
  if (value.is_array()) {
    const json* items = schema_member(schema, "items");
    json walked = json::array();
    for (const json& element : value) walked.push_back(walk_argument_schema(element, items ? *items : kNoSchema));
    return walked;
  }
  if (value.is_object() && properties_object(schema) != nullptr) {
    json walked = json::object();
    auto next = value.cbegin();
    while (auto member = walk_schema_properties(next, value.cend(), schema)) {
      walked[std::move(member->first)] = std::move(member->second);
    }
    return walked;
  }
  return value;
}

std::optional<std::pair<std::string, json>> walk_schema_properties(json::const_iterator& next,
                                                                   json::const_iterator end, const json& schema) {
  const json* properties = properties_object(schema);
  for (; next != end; ++next) {
    const std::string& key = next.key();
    const json* property = nullptr;
    if (properties != nullptr) {
      if (const auto found = properties->find(key); found != properties->end()) property = &*found;
    }
    // With properties a and b and only a required, {"a":null,"b":null,"c":null} keeps a, which is
    // required, and c, which is undeclared; only b is dropped.
    if (next->is_null() && property != nullptr && !names_as_required(schema, key)) continue;
    std::pair<std::string, json> kept{key, walk_argument_schema(*next, property ? *property : kNoSchema)};
    // Step past the member before returning, or the caller's loop would receive it again without
    // end.
    ++next;
    return kept;
  }
  return std::nullopt;
}

}  // namespace tarvo::assistant

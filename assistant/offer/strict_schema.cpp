/*
 * Rewrites JSON schemas recursively into their strict form, by one route for general tool
 * parameters and another for the UI schema. Both rename keywords first, so that branches that came
 * from "oneOf" are then found under "anyOf", and both pass themselves to require_every_property as
 * the rewrite of each property. Schemas are taken by value and moved down the recursion, so a
 * caller's own value changes only if the caller moves it in.
 */
#include "assistant/offer/strict_schema.hpp"

#include <set>
#include <string>
#include <string_view>

namespace tarvo::assistant {
namespace {

using nlohmann::json;

constexpr std::string_view kUiIdentifierPattern = "^[A-Za-z0-9_]+$";

json nullable(json schema) { return {{"anyOf", json::array({std::move(schema), {{"type", "null"}}})}}; }

// Matches only a "type" that is a single string: a list such as ["object", "null"] matches
// nothing, so its "properties" are left as they are.
bool has_type(const json& schema, std::string_view type) {
  const auto found = schema.find("type");
  return found != schema.end() && found->is_string() && found->get_ref<const std::string&>() == type;
}

// "const" to a one-value "enum" and "oneOf" to "anyOf", each replacing what
// the target key held before.
void rename_strict_keywords(json& schema) {
  if (const auto constant = schema.find("const"); constant != schema.end()) {
    // The value is moved out before the erase, which invalidates the iterator. {"const": "a"} ends
    // as {"enum": ["a"]}.
    json value = std::move(*constant);
    schema.erase("const");
    schema["enum"] = json::array({std::move(value)});
  }
  if (const auto one_of = schema.find("oneOf"); one_of != schema.end()) {
    json value = std::move(*one_of);
    schema.erase("oneOf");
    schema["anyOf"] = std::move(value);
  }
}

std::set<std::string> string_elements(const json& schema, std::string_view key) {
  std::set<std::string> names;
  const auto list = schema.find(key);
  if (list == schema.end() || !list->is_array()) return names;
  for (const json& element : *list) {
    if (element.is_string()) names.insert(element.get<std::string>());
  }
  return names;
}

// Rewrites every property with `rewrite`, wraps the optional ones and lists
// them all as required. Returns false when there is no "properties" object.
template <class Rewrite>
bool require_every_property(json& schema, Rewrite rewrite) {
  const auto properties = schema.find("properties");
  if (properties == schema.end() || !properties->is_object()) return false;
  // Read before "required" is overwritten below, since it tells which properties were optional.
  // With properties a and b and "required" ["a"], a stays unwrapped, b becomes {"anyOf": [b,
  // {"type": "null"}]} and "required" ends as ["a", "b"].
  const std::set<std::string> required = string_elements(schema, "required");
  json names = json::array();
  for (auto& [name, property] : properties->items()) {
    json rewritten = rewrite(name, std::move(property));
    property = required.contains(name) ? std::move(rewritten) : nullable(std::move(rewritten));
    names.push_back(name);
  }
  schema["required"] = std::move(names);
  return true;
}

}  // namespace

json make_schema_strict(json schema) {
  if (!schema.is_object()) return schema;
  rename_strict_keywords(schema);
  if (const auto any_of = schema.find("anyOf"); any_of != schema.end() && any_of->is_array()) {
    for (json& branch : *any_of) branch = make_schema_strict(std::move(branch));
  }
  if (has_type(schema, "object")) {
    const bool rewritten = require_every_property(
        schema, [](const std::string&, json property) { return make_schema_strict(std::move(property)); });
    // An object schema without "properties" keeps whatever "additionalProperties" it had.
    if (rewritten) schema["additionalProperties"] = false;
  } else if (has_type(schema, "array")) {
    if (const auto items = schema.find("items"); items != schema.end()) *items = make_schema_strict(std::move(*items));
  }
  return schema;
}

json ui_schema_to_strict(json schema) {
  if (!schema.is_object()) return schema;
  rename_strict_keywords(schema);
  if (has_type(schema, "object")) {
    require_every_property(schema, [](const std::string& name, json property) {
      json rewritten = ui_schema_to_strict(std::move(property));
      // Tested before require_every_property wraps the optional properties, so an optional "id"
      // carries the pattern inside its first "anyOf" branch.
      if ((name == "id" || name == "from" || name == "to") && rewritten.is_object() && has_type(rewritten, "string")) {
        rewritten["pattern"] = kUiIdentifierPattern;
      }
      return rewritten;
    });
    schema["additionalProperties"] = false;
    return schema;
  }
  for (const char* key : {"items", "anyOf"}) {
    const auto member = schema.find(key);
    if (member == schema.end()) continue;
    // "items" may be one schema or a list of them.
    if (member->is_array()) {
      for (json& element : *member) element = ui_schema_to_strict(std::move(element));
    } else {
      *member = ui_schema_to_strict(std::move(*member));
    }
  }
  return schema;
}

}  // namespace tarvo::assistant

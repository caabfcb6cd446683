#pragma once

// The strict form of a tool's parameter schema. Strict function calling
// accepts only object schemas that list every property as required and allow
// no other properties, so optional properties are made nullable instead; the
// model then sends null for an optional property it leaves unset.
//
//   json parameters = make_schema_strict(definition.parameters);

#include <nlohmann/json.hpp>

namespace tarvo::assistant {

// Rewrites `schema`: "const" becomes a one-value "enum", "oneOf" becomes
// "anyOf", and every object schema with a "properties" object requires all
// of them (optional ones wrapped as {"anyOf": [schema, {"type": "null"}]})
// with "additionalProperties" false. Descends through "anyOf", "properties"
// and the "items" of array schemas only; anything that is not an object
// comes back unchanged.
nlohmann::json make_schema_strict(nlohmann::json schema);

// The strict rewrite of the render_ui schema. It differs from
// make_schema_strict: "additionalProperties" false is set on every object
// schema, with or without properties; string properties named "id", "from"
// and "to" get the pattern "^[A-Za-z0-9_]+$"; a schema that is not of type
// "object" has its "items" and "anyOf" rewritten, element by element when
// they are arrays.
nlohmann::json ui_schema_to_strict(nlohmann::json schema);

}  // namespace tarvo::assistant

#pragma once

// The normalised copy of a tool call's arguments that repeated calls are
// recognised by. Strict mode makes the model send null for an optional
// property it leaves unset, so those null placeholders are dropped: a call
// that left an optional property out and one that sent it as null walk to
// the same value.
//
//   json key_value = walk_argument_schema(arguments, definition.parameters);

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <utility>

namespace tarvo::assistant {

// A copy of `value` normalised by `schema`: array elements are walked with
// the schema's "items"; an object walked against a schema with a
// "properties" object keeps the members walk_schema_properties yields; any
// other object, and every scalar, is copied unchanged.
nlohmann::json walk_argument_schema(const nlohmann::json& value, const nlohmann::json& schema);

// One step over the members of the argument object `next` points into, in
// key order: advances `next` past the next kept member and returns it as
// (key, walked value); none when the members are exhausted. A null member
// that `schema` declares is skipped unless "required" names it.
std::optional<std::pair<std::string, nlohmann::json>> walk_schema_properties(nlohmann::json::const_iterator& next,
                                                                             nlohmann::json::const_iterator end,
                                                                             const nlohmann::json& schema);

}  // namespace tarvo::assistant

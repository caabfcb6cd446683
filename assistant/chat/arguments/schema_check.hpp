#pragma once

// The check of a tool call's arguments against the tool's own JSON schema,
// before anything runs. It knows the subset of JSON Schema the catalogue's
// schemas use, stops at the first violation, and words it as one text that
// starts with the JSON path of the failing place ($.files[0]: ...); the
// model reads that text and corrects its call.
//
//   if (auto checked = tool_args_validate(arguments, tool.parameters, tool.parameters, "$"); !checked)
//     return "Tool arguments invalid at " + checked.error() + ". No tool was executed";

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

namespace tarvo::assistant {

inline constexpr std::string_view kUnresolvedSchemaReference = "unresolved local schema reference";
inline constexpr std::string_view kNoAllowedVariant =
    "does not match an allowed variant; use the tool's declared fields and types";
inline constexpr std::string_view kConstMismatch = "value must match const";
inline constexpr std::string_view kUnexpectedValueType = "unexpected value type";
inline constexpr std::string_view kInvalidContractPattern = "invalid contract pattern";
inline constexpr std::string_view kItemsNotUnique = "array items must be unique";
inline constexpr std::string_view kRequiredFieldMissing = "required field is missing";
inline constexpr std::string_view kUnknownField = "unknown field; remove it";

// A "$ref" that leads to another "$ref" is followed at most this many times
// for one value; a longer chain is taken for a loop and fails as an
// unresolved reference.
inline constexpr std::size_t kMaxSchemaReferenceHops = 64;

// Whether `value` is of the JSON Schema type `type_name`: "null", "boolean",
// "integer" (a number read without fraction or exponent, signed or
// unsigned), "number", "string", "array", "object". Any other name, also a
// differently cased one, matches nothing.
bool json_type_matches(const nlohmann::json& value, std::string_view type_name);

// "<path>: invalid contract pattern". What the pattern compiler said is left
// out on purpose: the model can only drop or fix the value, not the schema.
std::string err_invalid_contract_pattern(std::string_view path);

// Checks `value`, found at `path`, against `schema`; "$ref" targets resolve
// in `root`. The failure is "<path of the failing place>: <message>".
tl::expected<void, std::string> tool_args_validate(const nlohmann::json& value, const nlohmann::json& schema,
                                                   const nlohmann::json& root, std::string_view path);

}  // namespace tarvo::assistant

#pragma once

// How every executor reads the arguments object of its call. A member counts
// only under its exact name and only with the JSON type the executor expects;
// of another type it is absent and the executor's default applies. Integer
// members are non-negative unless an executor asks for a signed one, so -5,
// 2.5 and "5" are all absent. A required member that is missing ends the call
// with "`name` required" (or the executor's own variant of that text).
//
//   const std::string* path = string_argument(arguments, "path");
//   const uint64_t limit = count_argument(arguments, "limit").value_or(200);
//   auto command = required_text_argument(arguments, "command");
//   if (!command) return tl::unexpected(command.error());

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

namespace tarvo::assistant {

// The member when `arguments` is an object holding a string under `name`;
// null otherwise.
const std::string* string_argument(const nlohmann::json& arguments, std::string_view name);

// The member when it is a boolean.
std::optional<bool> bool_argument(const nlohmann::json& arguments, std::string_view name);

// The member when it is a JSON integer of 0 or more (up to the largest
// unsigned 64-bit value); negative, fractional and non-number values are
// absent.
std::optional<std::uint64_t> count_argument(const nlohmann::json& arguments, std::string_view name);

// The member when it is a JSON integer in the signed 64-bit range; a
// fractional number (3.0 included) or an unsigned one above that range is
// absent.
std::optional<std::int64_t> signed_argument(const nlohmann::json& arguments, std::string_view name);

// The member when it is a JSON number of any kind.
std::optional<double> number_argument(const nlohmann::json& arguments, std::string_view name);

// The member when it is an array, or when it is an object.
const nlohmann::json* array_argument(const nlohmann::json& arguments, std::string_view name);
const nlohmann::json* object_argument(const nlohmann::json& arguments, std::string_view name);

// Whether the name in a "required" text stands in backquotes.
enum class RequiredName { backquoted, bare };

// "`name` required", or "name required".
std::string argument_required_text(std::string_view name, RequiredName style = RequiredName::backquoted);

// Whether a required text may be blank. A text that must not be blank is
// tested with its white space trimmed and is then used as sent, untrimmed.
enum class BlankText { allowed, refused };

// The required string member `name`, untrimmed. Missing, of another type,
// or (with BlankText::refused) nothing but white space: the "required" text
// of argument_required_text.
tl::expected<std::reference_wrapper<const std::string>, std::string> required_text_argument(
    const nlohmann::json& arguments, std::string_view name, BlankText blank = BlankText::refused,
    RequiredName style = RequiredName::backquoted);

}  // namespace tarvo::assistant

/*
 * Each reader looks a member up by name and tests its JSON type before converting it, so a
 * mismatch gives none or null instead of the exception the JSON library would throw. Strings,
 * arrays and objects are handed back by pointer or reference, not copied, so `arguments` must
 * outlive what the caller holds. required_text_argument builds on string_argument and turns
 * absence into the error text.
 */
#include "assistant/chat/arguments/executor_arguments.hpp"

#include <limits>

#include "common/json/json_member.hpp"
#include "common/text/unicode.hpp"

namespace tarvo::assistant {

using nlohmann::json;

const std::string* string_argument(const json& arguments, std::string_view name) {
  return common::json_string_member(arguments, name);
}

std::optional<bool> bool_argument(const json& arguments, std::string_view name) {
  const json* found = common::json_member(arguments, name);
  if (found == nullptr || !found->is_boolean()) return std::nullopt;
  return found->get<bool>();
}

std::optional<std::uint64_t> count_argument(const json& arguments, std::string_view name) {
  const json* found = common::json_member(arguments, name);
  if (found == nullptr) return std::nullopt;
  // The JSON parser stores 5 as unsigned and -5 as signed. The signed branch below serves
  // non-negative values that were put into the JSON by code as signed integers.
  if (found->is_number_unsigned()) return found->get<std::uint64_t>();
  if (found->is_number_integer() && found->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(found->get<std::int64_t>());
  }
  return std::nullopt;
}

std::optional<std::int64_t> signed_argument(const json& arguments, std::string_view name) {
  const json* found = common::json_member(arguments, name);
  if (found == nullptr) return std::nullopt;
  // is_number_integer is also true for unsigned values, so these are handled first:
  // 9223372036854775808, one above the signed maximum, would otherwise be converted to a negative
  // number.
  if (found->is_number_unsigned()) {
    const auto value = found->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(value);
  }
  if (found->is_number_integer()) return found->get<std::int64_t>();
  return std::nullopt;
}

std::optional<double> number_argument(const json& arguments, std::string_view name) {
  const json* found = common::json_member(arguments, name);
  if (found == nullptr || !found->is_number()) return std::nullopt;
  // Integers are converted too, and above 2^53 a double may hold only a nearby value.
  return found->get<double>();
}

const json* array_argument(const json& arguments, std::string_view name) {
  const json* found = common::json_member(arguments, name);
  return found != nullptr && found->is_array() ? found : nullptr;
}

const json* object_argument(const json& arguments, std::string_view name) {
  const json* found = common::json_member(arguments, name);
  return found != nullptr && found->is_object() ? found : nullptr;
}

std::string argument_required_text(std::string_view name, RequiredName style) {
  std::string text;
  if (style == RequiredName::backquoted) {
    text.append("`").append(name).append("`");
  } else {
    text.append(name);
  }
  return text.append(" required");
}

tl::expected<std::reference_wrapper<const std::string>, std::string> required_text_argument(const json& arguments,
                                                                                           std::string_view name,
                                                                                           BlankText blank,
                                                                                           RequiredName style) {
  const std::string* found = string_argument(arguments, name);
  // Trimming serves the test alone: "  " is refused under BlankText::refused, while " ls " passes
  // and is returned with its spaces.
  if (found == nullptr || (blank == BlankText::refused && common::trim_white_space_view(*found).empty())) {
    return tl::unexpected(argument_required_text(name, style));
  }
  return std::cref(*found);
}

}  // namespace tarvo::assistant

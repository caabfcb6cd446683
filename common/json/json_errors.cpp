/*
 * Builds the message texts for JSON that does not have the expected shape, and the JsonError
 * values that carry them. describe_unexpected words the value that was found, with float_text for
 * floats, and its result goes into invalid_type or invalid_value as the `unexpected` part. The
 * template functions return errors without a position; a reader of text adds one afterwards, and
 * message() then appends it.
 */
#include "common/json/json_errors.hpp"

#include "common/json/json_writer.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace tarvo::common {

std::string JsonError::message() const {
  if (!position_) return text_;
  return fmt::format("{} at line {} column {}", text_, position_->line, position_->column);
}

std::string float_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";

  // Scientific form gives the shortest round-trip digits and where the
  // point goes; the digits are then laid out without an exponent.
  char buffer[64];
  // Without a precision argument, to_chars writes the shortest digits that read back to the same
  // double, at most some two dozen characters, so the buffer cannot run out.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view scientific(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const std::size_t e = scientific.find('e');

  std::string out;
  std::string digits;
  for (char c : scientific.substr(0, e)) {
    if (c == '-') out += '-';
    else if (c != '.') digits += c;
  }
  // The copy into a string gives strtol the terminating zero that to_chars does not write.
  const long exponent = std::strtol(std::string(scientific.substr(e + 1)).c_str(), nullptr, 10);
  // How many digits stand before the point: 12.5 is "1.25e+01", so the exponent 1 gives 2, and
  // "125" splits into "12" and "5".
  const long before_point = exponent + 1;
  const long count = static_cast<long>(digits.size());

  // For 1.5e-7 the digits are "15" and before_point is -6, so six zeros go between "0." and the
  // digits.
  if (before_point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-before_point), '0');
    out += digits;
  } else if (before_point >= count) {
    // For 1e21 the one digit "1" needs 22 places, so 21 zeros follow it. Zero itself comes here as
    // "0e+00" and gives "0.0".
    out += digits;
    out.append(static_cast<std::size_t>(before_point - count), '0');
    out += ".0";
  } else {
    out += digits.substr(0, static_cast<std::size_t>(before_point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(before_point));
  }
  return out;
}

std::string describe_unexpected(const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Type::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    // Read as unsigned, since values above the signed 64-bit maximum would otherwise print as
    // negative numbers.
    case Type::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Type::number_float:
      return fmt::format("floating point `{}`", float_text(value.get<double>()));
    case Type::string:
      return "string " + write_json(value);
    case Type::array:
      return "sequence";
    case Type::object:
      return "map";
    case Type::binary:
      return "byte array";
    case Type::null:
    case Type::discarded:
      break;
  }
  return "unit value";
}

std::string accepted_list(std::span<const std::string_view> names) {
  switch (names.size()) {
    case 0:
      return {};
    case 1:
      return fmt::format("`{}`", names[0]);
    case 2:
      return fmt::format("`{}` or `{}`", names[0], names[1]);
    default:
      break;
  }
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

std::string elements_in_sequence(std::size_t count) {
  if (count == 1) return "1 element in sequence";
  return fmt::format("{} elements in sequence", count);
}

JsonError invalid_type(std::string_view unexpected, std::string_view expected) {
  return JsonError(fmt::format("invalid type: {}, expected {}", unexpected, expected));
}

JsonError invalid_value(std::string_view unexpected, std::string_view expected) {
  return JsonError(fmt::format("invalid value: {}, expected {}", unexpected, expected));
}

JsonError invalid_length(std::size_t length, std::string_view expected) {
  return JsonError(fmt::format("invalid length {}, expected {}", length, expected));
}

JsonError unknown_variant(std::string_view text, std::span<const std::string_view> accepted) {
  // accepted_list gives an empty text for no names, which would leave the sentence ending in
  // "expected ", so this case has its own wording.
  if (accepted.empty()) return JsonError(fmt::format("unknown variant `{}`, there are no variants", text));
  return JsonError(fmt::format("unknown variant `{}`, expected {}", text, accepted_list(accepted)));
}

JsonError unknown_field(std::string_view name, std::span<const std::string_view> accepted) {
  if (accepted.empty()) return JsonError(fmt::format("unknown field `{}`, there are no fields", name));
  return JsonError(fmt::format("unknown field `{}`, expected {}", name, accepted_list(accepted)));
}

JsonError missing_field(std::string_view name) {
  return JsonError(fmt::format("missing field `{}`", name));
}

JsonError duplicate_field(std::string_view name) {
  return JsonError(fmt::format("duplicate field `{}`", name));
}

}  // namespace tarvo::common

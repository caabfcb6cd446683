#pragma once

// The error value of the JSON kit and the message templates every record
// reader uses. The texts follow one well-known strict reader family byte for
// byte, because they reach the front end, the model and the log unchanged and
// other programs match on them.

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarvo::common {

// Where in a text an error was raised. `line` counts from 1. `column` is the
// number of bytes of the current line the reader had consumed, so it is the
// 1-based column of the last byte read (0 when nothing of the line was read
// yet), and a byte-order mark or a multi-byte character counts per byte.
struct TextPosition {
  std::size_t line = 1;
  std::size_t column = 0;

  bool operator==(const TextPosition&) const = default;
};

// One failure of reading JSON: from text (with a position) or from an already
// parsed value (without).
class JsonError {
 public:
  explicit JsonError(std::string text) : text_(std::move(text)) {}
  JsonError(std::string text, TextPosition position) : text_(std::move(text)), position_(position) {}

  // The sentence for the user or the model: the text, followed by
  // " at line L column C" when the error came from text.
  std::string message() const;

  // The text without the position.
  const std::string& text() const { return text_; }
  const std::optional<TextPosition>& position() const { return position_; }

  bool operator==(const JsonError&) const = default;

 private:
  std::string text_;
  std::optional<TextPosition> position_;
};

// What was found where something else was expected: "boolean `true`",
// "integer `3`", "floating point `1.5`", "string \"x\"" (JSON escaping),
// "unit value" (null), "sequence" (array), "map" (object).
std::string describe_unexpected(const nlohmann::json& value);

// A float as the messages show it: the shortest digits that read back to the
// same double, written out positionally (never with an exponent), with ".0"
// added when no decimal point shows: 2.0 -> "2.0", 1e21 ->
// "1000000000000000000000.0", 1.5e-7 -> "0.00000015". Non-finite values,
// which JSON text cannot hold, read "inf", "-inf" and "NaN".
std::string float_text(double value);

// The accepted texts, each between backticks: "`a`", "`a` or `b`",
// "one of `a`, `b`, `c`".
std::string accepted_list(std::span<const std::string_view> names);

// "1 element in sequence", "{n} elements in sequence".
std::string elements_in_sequence(std::size_t count);

// The templates. `unexpected` is a text of describe_unexpected().
JsonError invalid_type(std::string_view unexpected, std::string_view expected);
JsonError invalid_value(std::string_view unexpected, std::string_view expected);
JsonError invalid_length(std::size_t length, std::string_view expected);
JsonError unknown_variant(std::string_view text, std::span<const std::string_view> accepted);
JsonError unknown_field(std::string_view name, std::span<const std::string_view> accepted);
JsonError missing_field(std::string_view name);
JsonError duplicate_field(std::string_view name);

}  // namespace tarvo::common

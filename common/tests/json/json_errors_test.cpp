/*
 * Pins the exact wording of the JSON error messages. Helpers that describe a found value, a list
 * of accepted names or a length supply the pieces, and JsonError joins its text with an optional
 * position. The tests compare whole strings, so a change of wording, quoting or number layout
 * fails here.
 */
#include "common/json/json_errors.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <limits>
#include <string>

namespace {

using namespace tarvo::common;

struct FloatCase {
  double value;
  std::string expected;
};

// Messages show the shortest round-trip digits laid out without an exponent,
// however large or small the number.
TEST(JsonErrors, FloatsShowAPointAndNoExponent) {
  // Shortest round-trip digits are padded with zeros: 2^64 needs only 17 digits,
  // 18446744073709552, and three zeros fill the rest. The smallest double, 5e-324, has its single
  // digit in the 324th decimal place, after 323 zeros. Infinities and NaN get neither a point nor
  // digits.
  const FloatCase cases[] = {
      {2.0, "2.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.5, "1.5"},
      {-12.25, "-12.25"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123456.789, "123456.789"},
      {1e21, "1000000000000000000000.0"},
      {18446744073709551616.0, "18446744073709552000.0"},
      {1.5e-7, "0.00000015"},
      {1e300, "1" + std::string(300, '0') + ".0"},
      {5e-324, "0." + std::string(323, '0') + "5"},
      {std::numeric_limits<double>::max(), "17976931348623157" + std::string(292, '0') + ".0"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(float_text(c.value), c.expected);
  }
}

// Values built in code rather than parsed have the same descriptions.
TEST(JsonErrors, DescribesEveryKindOfValue) {
  // Signed and unsigned numbers share the word "integer", and null is called "unit value". Strings
  // are shown escaped, and a byte that is not UTF-8 is replaced by U+FFFD (EF BF BD), so the
  // message itself stays valid text.
  const std::pair<nlohmann::json, std::string_view> cases[] = {
      {nlohmann::json(5), "integer `5`"},
      {nlohmann::json(-5), "integer `-5`"},
      {nlohmann::json(5u), "integer `5`"},
      {nlohmann::json(5.0), "floating point `5.0`"},
      {nlohmann::json(false), "boolean `false`"},
      {nlohmann::json(nullptr), "unit value"},
      {nlohmann::json("tab\there"), R"(string "tab\there")"},
      {nlohmann::json(std::string("bad \xff byte")), "string \"bad \xEF\xBF\xBD byte\""},
      {nlohmann::json::array(), "sequence"},
      {nlohmann::json::object(), "map"},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(describe_unexpected(value), expected) << value;
  }
}

TEST(JsonErrors, ListsAcceptedTextsAndCountsElements) {
  // The form depends on the count: one name stands alone, two are joined by "or", and the four
  // here get "one of" with commas. An empty list has a sentence of its own.
  constexpr std::array<std::string_view, 4> kNames{"a", "b", "c", "d"};
  EXPECT_EQ(accepted_list(std::span(kNames).first(1)), "`a`");
  EXPECT_EQ(accepted_list(std::span(kNames).first(2)), "`a` or `b`");
  EXPECT_EQ(accepted_list(kNames), "one of `a`, `b`, `c`, `d`");
  EXPECT_EQ(unknown_field("x", {}).message(), "unknown field `x`, there are no fields");

  // The noun follows the expected count, not the length found: "1 element" but "4 elements".
  EXPECT_EQ(invalid_length(5, elements_in_sequence(4)).message(), "invalid length 5, expected 4 elements in sequence");
  EXPECT_EQ(invalid_length(2, elements_in_sequence(1)).message(), "invalid length 2, expected 1 element in sequence");
}

TEST(JsonErrors, OnlyErrorsFromTextNameAPosition) {
  const JsonError from_value = missing_field("id");
  EXPECT_EQ(from_value.message(), "missing field `id`");
  EXPECT_FALSE(from_value.position());

  // message() appends the position, while text() leaves it out, so callers can get the bare
  // wording of an error that has one.
  const JsonError from_text("expected value", TextPosition{.line = 4, .column = 2});
  EXPECT_EQ(from_text.message(), "expected value at line 4 column 2");
  EXPECT_EQ(from_text.text(), "expected value");
}

}  // namespace

/*
 * Checks that a list of text replacements is read strictly from JSON, as objects or as positional
 * arrays. Good input is flattened to one line of text and bad input to the reader's message, and
 * both are compared with a table.
 */
#include "documents/records/text_replacement.hpp"

#include "common/json/json_reader.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using namespace tarvo::documents;

std::string replacements(std::string_view text) {
  // value() throws on malformed JSON, so the messages compared come from the replacement reader
  // and not from the parser.
  const auto read = deserialize_text_replacement(tarvo::common::parse_json(text).value());
  if (!read) return read.error().message();
  std::string out;
  for (const auto& r : *read) {
    // A replacement without a part is shown with a star, so a null part and an omitted one look
    // alike.
    out += fmt::format("{}{}->{} x{} in {}", out.empty() ? "" : " | ", r.from, r.to, r.expected_occurrences,
                       r.part.value_or("*"));
  }
  return out.empty() ? "none" : out;
}

TEST(TextReplacement, ReadsReplacementsStrictly) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  // Only part may be left out, and only in the object form; the array form needs all four
  // positions, so ["a", "b", 3] fails while ["a", "b", 3, null] passes. The count must be a JSON
  // integer: 2.0 and "2" are type errors, and -1 is an integer out of range. One bad entry fails
  // the whole list, as the unknown field in a second entry shows. When both from and to are
  // missing, from is reported.
  const Case cases[] = {
      {R"([{"from": "Q1", "to": "Q2", "expected_occurrences": 2, "part": "ppt/slides/slide2.xml"}])",
       "Q1->Q2 x2 in ppt/slides/slide2.xml"},
      {R"([{"from": "a", "to": "b", "expected_occurrences": 1, "part": null}, {"from": "c", "to": "d", "expected_occurrences": 1}])",
       "a->b x1 in * | c->d x1 in *"},
      // Limits belong to the office text edit.
      {R"([{"from": "", "to": "b", "expected_occurrences": 0}])", "->b x0 in *"},
      {R"([["a", "b", 3, null]])", "a->b x3 in *"},
      {"[]", "none"},
      {R"([{"from": "a", "to": "b", "expected_occurrences": 2.0}])", "invalid type: floating point `2.0`, expected u64"},
      {R"([{"from": "a", "to": "b", "expected_occurrences": -1}])", "invalid value: integer `-1`, expected u64"},
      {R"([{"from": "a", "to": "b", "expected_occurrences": "2"}])", R"(invalid type: string "2", expected u64)"},
      {R"([{"from": "a", "to": "b", "expected_occurrences": 1, "part": 7}])", "invalid type: integer `7`, expected a string"},
      {R"([{"from": "a", "to": null, "expected_occurrences": 1}])", "invalid type: unit value, expected a string"},
      {R"([{"from": "a", "to": "b", "expected_occurrences": 1}, {"from": "a", "to": "b", "expected_occurrences": 1, "case": true}])",
       "unknown field `case`, expected one of `from`, `to`, `expected_occurrences`, `part`"},
      {R"([{"from": "a", "expected_occurrences": 1}])", "missing field `to`"},
      {R"([{"expected_occurrences": 1}])", "missing field `from`"},
      {R"([["a", "b", 3]])", "invalid length 3, expected struct Replacement with 4 elements"},
      {R"([["a", "b", 3, null, 5]])", "invalid length 5, expected fewer elements in array"},
      {R"([5])", "invalid type: integer `5`, expected struct Replacement"},
      {R"({"from": "a", "to": "b", "expected_occurrences": 1})", "invalid type: map, expected a sequence"},
  };
  for (const auto& c : cases) EXPECT_EQ(replacements(c.text), c.expected) << c.text;
}

}  // namespace

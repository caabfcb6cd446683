/*
 * Checks how chart series are read from JSON, as objects with named members or as arrays by
 * position. Each row's text is parsed, deserialized and turned into one line, or into the error
 * message if reading fails, and that string is compared with the expected one. The texts are all
 * valid JSON, so the refusals concern shape and type, not syntax.
 */
#include "documents/records/chart_series.hpp"

#include "common/json/json_reader.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using namespace tarvo::documents;

std::string series(std::string_view text) {
  const auto read = deserialize_chart_series(tarvo::common::parse_json(text).value());
  if (!read) return read.error().message();
  std::string out;
  for (const auto& s : *read) {
    out += fmt::format("{}{} [{}] {}", out.empty() ? "" : " | ", s.name, fmt::join(s.values, ","), s.color.value_or("-"));
  }
  // Each series adds at least its brackets and a color or dash, even with an empty name, so an
  // empty string can only mean an empty list.
  return out.empty() ? "no series" : out;
}

TEST(ChartSeries, ReadsSeriesByNameOrPosition) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  // In the array form the color may be left out or null, but one element is too few and four are
  // too many. An unknown member is refused even when null, and one bad entry fails the whole list,
  // as "B" after a valid series shows.
  const Case cases[] = {
      {R"([{"name": "Revenue", "values": [1, 2.5]}])", "Revenue [1,2.5] -"},
      {R"([{"name": "", "values": [], "color": "ff8800"}, {"name": "B", "values": [3], "color": null}])",
       " [] ff8800 | B [3] -"},
      {R"([["A", [1, 2]], ["B", [3], null], ["C", [4], "#112233"]])", "A [1,2] - | B [3] - | C [4] #112233"},
      {"[]", "no series"},
      {R"([{"name": "A"}])", "missing field `values`"},
      {R"([{"color": "ffffff"}])", "missing field `name`"},
      {R"([{"name": "A", "values": [1], "color": 5}])", "invalid type: integer `5`, expected a string"},
      {R"([{"name": "A", "values": ["1", "2"]}])", R"(invalid type: string "1", expected f64)"},
      {R"([{"name": "A", "values": [1, null]}])", "invalid type: unit value, expected f64"},
      {R"([{"name": "A", "values": 1}])", "invalid type: integer `1`, expected a sequence"},
      {R"([{"name": null, "values": []}])", "invalid type: unit value, expected a string"},
      {R"([{"name": "A", "values": [], "label": null}])", "unknown field `label`, expected one of `name`, `values`, `color`"},
      {R"([["A"]])", "invalid length 1, expected struct ChartSeries with 3 elements"},
      {R"([["A", [1], null, 4]])", "invalid length 4, expected fewer elements in array"},
      {R"([{"name": "A", "values": []}, "B"])", R"(invalid type: string "B", expected struct ChartSeries)"},
      {"null", "invalid type: unit value, expected a sequence"},
      {R"({"name": "A", "values": []})", "invalid type: map, expected a sequence"},
  };
  for (const auto& c : cases) EXPECT_EQ(series(c.text), c.expected) << c.text;
}

}  // namespace

/*
 * Checks how lists of slides, and groups of elements to append to a slide, are read from JSON.
 * Both readers are generic over the element type and receive a callback for single elements, so a
 * simple string reader takes that place here and the surrounding structure is tested alone.
 * Results are flattened to text, or replaced by the failure's message, and compared with one
 * shared table.
 */
#include "documents/records/slide_records.hpp"

#include "common/json/json_reader.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using namespace tarvo::documents;
using tarvo::common::JsonError;

// Elements stand in as their text; anything else fails the way an element
// reader's failure would.
tl::expected<std::string, JsonError> read_element(const nlohmann::json& value) {
  // A non-string such as 3 makes the callback fail; its message must come out of the outer reader
  // unchanged.
  if (!value.is_string()) return tl::unexpected(JsonError("bad element"));
  return value.get<std::string>();
}
// The declared type fixes the element type as std::string, so both readers below hand back their
// elements as plain strings.
const ElementReader<std::string> kReadElement = read_element;

std::string slides(std::string_view text) {
  // The table's texts must be well-formed JSON, because value() throws on a parse failure.
  const auto read = deserialize_slide_content(tarvo::common::parse_json(text).value(), kReadElement);
  if (!read) return read.error().message();
  std::string out;
  for (const auto& s : *read) {
    // The separator depends on whether anything was written yet. That works because a slide always
    // adds at least its labels, even when all its members are empty. A missing background shows as
    // a dash, whether it was null or left out.
    out += fmt::format("{}notes={} sources=[{}] background={} elements=[{}]", out.empty() ? "" : " | ", s.notes,
                       fmt::join(s.sources, ","), s.background.value_or("-"), fmt::join(s.elements, ","));
  }
  // An empty list is a success and gets its own text, so it cannot be mistaken for an empty
  // message.
  return out.empty() ? "no slides" : out;
}

// Works like slides(), but for groups that pair a slide number with elements.
std::string groups(std::string_view text) {
  const auto read = deserialize_slide_elements(tarvo::common::parse_json(text).value(), kReadElement);
  if (!read) return read.error().message();
  std::string out;
  for (const auto& g : *read) {
    out += fmt::format("{}slide={} elements=[{}]", out.empty() ? "" : " | ", g.slide, fmt::join(g.elements, ","));
  }
  return out.empty() ? "no groups" : out;
}

struct Case {
  // Selects slides() or groups(), so both readers share one table and one loop.
  std::string (*read)(std::string_view);
  std::string_view text;
  std::string_view expected;
};

TEST(SlideRecords, ReadSlidesAndAppendedElements) {
  // An object may leave out notes, sources and background, but an array must give all four
  // positions: {"elements": []} is accepted while ["", [], null] fails with length 3. Null counts
  // as absent for background only; for notes it is a type error. Because members are visited by
  // name, the first bad one decides the message: notes comes before zoom, so the wrong type is
  // reported, but footer comes before notes, so the unknown field is. Slide 0 is accepted, so the
  // reader sets no lower bound beyond that of u64.
  const Case cases[] = {
      {slides, R"([{"elements": ["title"]}])", "notes= sources=[] background=- elements=[title]"},
      {slides, R"([{"notes": "Say hi", "sources": ["https://a", "https://b"], "background": "FFFFFF", "elements": []}])",
       "notes=Say hi sources=[https://a,https://b] background=FFFFFF elements=[]"},
      {slides, R"([{"background": null, "elements": ["a", "b"]}, ["", [], null, []]])",
       "notes= sources=[] background=- elements=[a,b] | notes= sources=[] background=- elements=[]"},
      {slides, "[]", "no slides"},
      {slides, R"([{"notes": "n"}])", "missing field `elements`"},
      {slides, R"([{"notes": null, "elements": []}])", "invalid type: unit value, expected a string"},
      {slides, R"([{"sources": "https://a", "elements": []}])", R"(invalid type: string "https://a", expected a sequence)"},
      {slides, R"([{"title": null, "elements": []}])",
       "unknown field `title`, expected one of `notes`, `sources`, `background`, `elements`"},
      // Members are read in ascending order of their names.
      {slides, R"([{"notes": 1, "zoom": 2, "elements": []}])", "invalid type: integer `1`, expected a string"},
      {slides, R"([{"notes": 1, "footer": 2, "elements": []}])",
       "unknown field `footer`, expected one of `notes`, `sources`, `background`, `elements`"},
      {slides, R"([{"elements": ["a", 3]}])", "bad element"},
      {slides, R"([["", [], null]])", "invalid length 3, expected struct Slide with 4 elements"},
      {slides, R"([["", [], null, [], 5]])", "invalid length 5, expected fewer elements in array"},
      {slides, R"([{"elements": []}, null])", "invalid type: unit value, expected struct Slide"},
      {slides, R"({"elements": []})", "invalid type: map, expected a sequence"},

      {groups, R"([{"slide": 2, "elements": ["chart"]}, [3, []]])", "slide=2 elements=[chart] | slide=3 elements=[]"},
      {groups, R"([{"slide": 0, "elements": []}])", "slide=0 elements=[]"},
      {groups, R"([{"elements": []}])", "missing field `slide`"},
      {groups, R"([{"slide": 2}])", "missing field `elements`"},
      {groups, R"([{"slide": 2.0, "elements": []}])", "invalid type: floating point `2.0`, expected u64"},
      {groups, R"([{"slide": "2", "elements": []}])", R"(invalid type: string "2", expected u64)"},
      {groups, R"([{"slide": -1, "elements": []}])", "invalid value: integer `-1`, expected u64"},
      {groups, R"([{"slide": null, "elements": []}])", "invalid type: unit value, expected u64"},
      {groups, R"([{"slide": 1, "elements": null}])", "invalid type: unit value, expected a sequence"},
      {groups, R"([[3]])", "invalid length 1, expected struct AppendElements with 2 elements"},
      {groups, R"([[]])", "invalid length 0, expected struct AppendElements with 2 elements"},
      {groups, R"("slides")", R"(invalid type: string "slides", expected a sequence)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.text), c.expected) << c.text;
}

}  // namespace

/*
 * Reads decks and single elements from JSON, writes them back, and checks the exact fault texts,
 * the defaults and the round trip. The helpers splice JSON text together from fragments, and fault
 * turns a reading into one string to compare. Reading covers the shape of the data, such as names,
 * types and missing members; an empty slide list or a table without rows still reads.
 */
#include "documents/presentation/model/deck.hpp"

#include "common/json/json_reader.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <string_view>

namespace tarvo::documents {
namespace {

using nlohmann::json;

// Members without their braces, so that element_text can put more members after them in the same
// object.
constexpr std::string_view kGeometry = R"("x": 10, "y": 20, "width": 300, "height": 100)";

// `members` must not be empty: the comma before it would then end the object and json::parse would
// throw.
std::string element_text(std::string_view members) { return "{" + std::string(kGeometry) + ", " + std::string(members) + "}"; }

std::string deck_of(std::string_view element) {
  return R"({"title": "t", "slides": [{"elements": [)" + std::string(element) + "]}]}";
}

// "" when the deck reads, else the reading fault.
std::string fault(std::string_view text) {
  // The text must be well-formed JSON, since json::parse throws on a syntax error before the deck
  // reader sees it.
  const auto read = deserialize_presentation_slides(json::parse(text));
  return read ? std::string() : read.error();
}

TEST(Deck, ReadingFaultsHaveTheirFixedWords) {
  struct Case {
    std::string text;
    std::string_view expected;
  };
  // The texts are compared whole, so the order of the names in an "expected one of" list matters
  // too. Where several members are missing, one is named: {} lacks both title and slides and the
  // answer is title, and an element with no geometry at all answers x.
  const Case cases[] = {
      {R"({"title": "x", "slides": []})", ""},
      {R"({"title": "x", "slides": [], "theme": "dark"})",
       "unknown field `theme`, expected one of `title`, `width`, `height`, `font`, `background`, `slides`"},
      {R"({})", "missing field `title`"},
      {R"({"title": "x"})", "missing field `slides`"},
      {R"({"title": "x", "font": null, "slides": []})", "invalid type: unit value, expected a string"},
      {R"({"title": "x", "slides": [{}]})", "missing field `elements`"},
      {R"({"title": "x", "slides": [{"elements": [], "layout": 1}]})",
       "unknown field `layout`, expected one of `notes`, `sources`, `background`, `elements`"},
      {deck_of(element_text(R"("type": "text", "text": "a", "path": "/p.png")")), "unknown field `path`"},
      {deck_of(element_text(R"("type": "code", "text": "a")")),
       "unknown variant `code`, expected one of `text`, `image`, `table`, `chart`, `shape`"},
      {deck_of(element_text(R"("text": "a")")), "missing field `type`"},
      {deck_of(element_text(R"("type": "image", "path": "/p.png")")), "missing field `alt`"},
      {deck_of(element_text(R"("type": "image", "alt": "a")")), "missing field `path`"},
      {deck_of(R"({"type": "text", "text": "a", "x": 1, "y": 1, "width": 1})"), "missing field `height`"},
      {deck_of(R"({"type": "text", "text": "a"})"), "missing field `x`"},
      {deck_of(R"({"type": "text", "text": "a", "x": "10", "y": 1, "width": 1, "height": 1})"),
       R"(invalid type: string "10", expected f64)"},
      {deck_of(element_text(R"("type": "image", "path": "/p.png", "alt": "a", "crop": [0, 0, 0, 0, 0])")),
       "invalid length 5, expected 4 elements in sequence"},
      {deck_of(element_text(R"("type": "image", "path": "/p.png", "alt": "a", "crop": {"inset": 0.1})")),
       "unknown field `inset`, expected one of `left`, `top`, `right`, `bottom`"},
      {deck_of(element_text(R"("type": "chart", "chart": {"kind": "bar", "categories": ["a"], "series": [{"name": "s"}]})")),
       "missing field `values`"},
      {deck_of(element_text(R"("type": "chart", "chart": {"kind": "bar", "categories": [], "series": [], "legend": 1})")),
       "unknown field `legend`, expected one of `kind`, `title`, `categories`, `series`, `value_format`, `color`"},
      {deck_of(element_text(R"("type": "table", "rows": [])")), ""},
  };
  // The JSON is printed on a failure because the rows have no names of their own.
  for (const auto& c : cases) EXPECT_EQ(fault(c.text), c.expected) << c.text;
}

TEST(Deck, DefaultsAreFilledIn) {
  const auto deck = deserialize_presentation_slides(json::parse(R"({"title": "x", "slides": []})"));
  ASSERT_TRUE(deck) << deck.error();
  EXPECT_EQ(deck->width, 960);
  EXPECT_EQ(deck->height, 540);
  EXPECT_EQ(deck->font, "Arial");
  EXPECT_EQ(deck->background, "111315");
  EXPECT_TRUE(deck->slides.empty());

  const auto text = deserialize_element(json::parse(element_text(R"("type": "text", "text": "Hi")")));
  ASSERT_TRUE(text) << text.error();
  const auto& t = std::get<TextElement>(*text);
  EXPECT_EQ(t.size, 24);
  EXPECT_EQ(t.color, "F5F3EF");
  EXPECT_EQ(t.line_spacing, 1.1);
  // An element without a font keeps it empty instead of taking over the deck's "Arial", so the two
  // cases stay distinct after reading.
  EXPECT_FALSE(t.bold || t.italic || t.font || t.align || t.vertical_align);

  // An empty crop object is a crop with its default values, while a null crop is no crop at all.
  // Null is not accepted for every member, though: a null deck font is a reading fault.
  const auto image = deserialize_element(json::parse(element_text(R"("type": "image", "path": "/a.png", "alt": "A", "crop": {})")));
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(std::get<ImageElement>(*image).fit, "contain");
  EXPECT_EQ(std::get<ImageElement>(*image).crop, ImageCrop{});
  const auto uncropped = deserialize_element(json::parse(element_text(R"("type": "image", "path": "/a.png", "alt": "A", "crop": null)")));
  ASSERT_TRUE(uncropped);
  EXPECT_FALSE(std::get<ImageElement>(*uncropped).crop);
}

TEST(Deck, WritingHoldsEveryMemberAndReadsBackEqual) {
  const auto text = deserialize_element(json::parse(element_text(R"("type": "text", "text": "Hi")")));
  ASSERT_TRUE(text);
  const json written = element_to_json(*text).value();
  // Optional members without a value are written as null, not left out; at() throws if the name is
  // missing, so this checks that it is there as well.
  EXPECT_EQ(written.at("align"), nullptr);
  EXPECT_EQ(written.at("font"), nullptr);
  EXPECT_EQ(written.at("vertical_align"), nullptr);
  EXPECT_EQ(written.at("bold"), false);
  EXPECT_EQ(written.at("italic"), false);
  EXPECT_EQ(written.at("type"), "text");

  TableElement table;
  table.geometry = {0, 0, 100, 50};
  table.rows = {{"a", "b"}};
  // JSON has no form for NaN or infinity, so such a number becomes null. The list keeps its
  // length, and the widths after it would keep their places.
  table.column_widths = std::vector<double>{120, NAN};
  const json table_json = element_to_json(Element(table)).value();
  EXPECT_EQ(table_json.at("column_widths").dump(), "[120.0,null]");

  ChartElement chart;
  // The values go in by position: kind, title, categories, series, and within a series name,
  // values, color. Reordering those fields breaks this line. Three values for one category are
  // written without complaint, as writing does not compare the counts.
  chart.chart = {"line", std::nullopt, {"a"}, {{"s", {1, 2.5, INFINITY}, std::nullopt}}, std::nullopt, std::nullopt};
  // The dump compares the member order too; nlohmann::json keeps object members sorted by name, so
  // "categories" comes before "kind".
  const json chart_json = element_to_json(Element(chart)).value();
  EXPECT_EQ(chart_json.at("chart").dump(),
            R"({"categories":["a"],"color":null,"kind":"line","series":[{"color":null,"name":"s","values":[1.0,2.5,null]}],)"
            R"("title":null,"value_format":null})");

  // A coordinate that is not a number can be written but not read back: x becomes null, and the
  // reader wants a number there. An element like this therefore does not survive the round trip.
  TextElement nan_x;
  nan_x.geometry = {NAN, 0, 10, 10};
  const json nan_json = element_to_json(Element(nan_x)).value();
  EXPECT_EQ(nan_json.at("x"), nullptr);
  EXPECT_EQ(deserialize_element(nan_json).error(), "invalid type: unit value, expected f64");

  // Has one element of each type, with some optional members set and others left out, so the
  // second reading must also accept the nulls the writer puts in. The crop [0.1] shows that an
  // array shorter than four is accepted, while the fault cases refuse one of five.
  const std::string full = R"({"title": "Deck", "width": 800, "height": 600, "font": "Noto Sans", "background": "FFFFFF",
    "slides": [{"notes": "n", "sources": ["https://a.example"], "background": "000000", "elements": [
      {"type": "text", "x": 1, "y": 2, "width": 3, "height": 4, "text": "T", "font": "Mono", "bold": true, "align": "center"},
      {"type": "image", "x": 1, "y": 2, "width": 3, "height": 4, "path": "/i.png", "alt": "I", "fit": "cover", "crop": [0.1]},
      {"type": "table", "x": 1, "y": 2, "width": 3, "height": 4, "rows": [["a"]], "column_widths": [3], "header_fill": "111111"},
      {"type": "chart", "x": 1, "y": 2, "width": 3, "height": 4, "chart": {"kind": "pie", "title": "P", "categories": ["c"],
        "series": [{"name": "s", "values": [1], "color": "222222"}], "value_format": "0%", "color": "333333"}},
      {"type": "shape", "x": 1, "y": 2, "width": 3, "height": 4, "shape": "arrow", "fill": "444444", "stroke_width": 2}]}]})";
  const auto deck = deserialize_presentation_slides(json::parse(full));
  ASSERT_TRUE(deck) << deck.error();
  const json deck_json = presentation_deck_to_json(*deck).value();
  // The input names notes first, but the written object is sorted, which puts background ahead of
  // elements, notes and sources.
  EXPECT_EQ(deck_json.at("slides").at(0).begin().key(), "background");
  const auto again = deserialize_presentation_slides(deck_json);
  ASSERT_TRUE(again) << again.error();
  // Compares the decks as values, not as text. Keep NaN out of this deck, since it is unequal even
  // to itself.
  EXPECT_TRUE(*again == *deck);
}

}  // namespace
}  // namespace tarvo::documents

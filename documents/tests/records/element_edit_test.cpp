/*
 * Checks how a list of element edits is read from JSON, in the object form and in the array form.
 * A helper wraps the members or positional values of one edit into a list, edits parses and
 * deserializes it, and describe prints the fields that were set; a failed read gives its error
 * message instead. The table then compares plain strings. The printed field order, the list in
 * kAccepted and the count of 31 in the positional rows all describe the same set of fields, so a
 * new field touches each of them.
 */
#include "documents/records/element_edit.hpp"

#include "common/json/json_reader.hpp"
#include "common/json/json_errors.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using namespace tarvo::documents;
using tarvo::common::float_text;

// Prints a field only if it holds a value, so an absent member and a null one look alike. An empty
// value still shows: "alt": "" gives " alt=" with nothing behind it.
void add(std::string& out, std::string_view name, const auto& field, auto show) {
  if (field) out += fmt::format(" {}={}", name, show(*field));
}

// The slide and every given field, so that a field read into the wrong place
// shows.
std::string describe(const ElementEdit& e) {
  std::string out = fmt::format("slide={}", e.slide);
  auto text = [](const std::string& s) { return s; };
  // Whole numbers print with a decimal part, so a size of 18 shows as 18.0. The column widths
  // below go through fmt instead and show 100 without one.
  auto number = [](double d) { return float_text(d); };
  // Dumping keeps the JSON type visible: a target of 3 prints as 3, and a target of "3" keeps its
  // quotes.
  auto json = [](const nlohmann::json& j) { return j.dump(); };
  auto integer = [](std::uint64_t n) { return std::to_string(n); };
  auto flag = [](bool b) { return b ? "true" : "false"; };
  add(out, "kind", e.kind, text);
  add(out, "target", e.target, json);
  add(out, "target_id", e.target_id, text);
  add(out, "element", e.element, integer);
  add(out, "match_text", e.match_text, text);
  add(out, "x", e.x, number);
  add(out, "y", e.y, number);
  add(out, "width", e.width, number);
  add(out, "height", e.height, number);
  add(out, "size", e.size, number);
  add(out, "text", e.text, text);
  add(out, "column_widths", e.column_widths,
      [](const std::vector<double>& v) { return fmt::format("[{}]", fmt::join(v, ",")); });
  add(out, "font", e.font, text);
  add(out, "color", e.color, text);
  add(out, "bold", e.bold, flag);
  add(out, "italic", e.italic, flag);
  add(out, "align", e.align, text);
  add(out, "vertical_align", e.vertical_align, text);
  add(out, "line_spacing", e.line_spacing, number);
  add(out, "path", e.path, text);
  add(out, "alt", e.alt, text);
  add(out, "fit", e.fit, text);
  add(out, "crop", e.crop, [](const ImageCrop& c) { return fmt::format("{},{},{},{}", c.left, c.top, c.right, c.bottom); });
  add(out, "shape", e.shape, text);
  add(out, "fill", e.fill, text);
  add(out, "stroke", e.stroke, text);
  add(out, "stroke_width", e.stroke_width, number);
  add(out, "header_fill", e.header_fill, text);
  add(out, "body_fill", e.body_fill, text);
  add(out, "header_color", e.header_color, text);
  return out;
}

std::string edits(std::string_view text) {
  const auto read = deserialize_element_edits(tarvo::common::parse_json(text).value());
  if (!read) return read.error().message();
  std::string out;
  // A described edit starts with "slide=", so `out` is empty only before the first one. That makes
  // the test right both for the separator and for "no edits" below.
  for (const auto& edit : *read) out += (out.empty() ? "" : " | ") + describe(edit);
  return out.empty() ? "no edits" : out;
}

// Doubled braces are literal in a format string, so the pattern yields [{members}]: "slide": 1
// becomes [{"slide": 1}].
std::string one(std::string_view members) { return edits(fmt::format("[{{{}}}]", members)); }

// An edit in the array form: `first` then nulls up to `count` values.
std::string positional(std::string_view first, std::size_t count) {
  std::string values(first);
  // Counting starts at 1 because `first` is already one value: positional("1", 3) reads [[1, null,
  // null]].
  for (std::size_t i = 1; i < count; ++i) values += ", null";
  return edits(fmt::format("[[{}]]", values));
}

// The error message lists the names in this exact order and with these backquotes, so the text
// must match it to the character.
constexpr std::string_view kAccepted =
    "one of `slide`, `kind`, `target`, `target_id`, `element`, `match_text`, `x`, `y`, `width`, `height`, `size`, "
    "`text`, `column_widths`, `font`, `color`, `bold`, `italic`, `align`, `vertical_align`, `line_spacing`, `path`, "
    "`alt`, `fit`, `crop`, `shape`, `fill`, `stroke`, `stroke_width`, `header_fill`, `body_fill`, `header_color`";

struct Case {
  std::string actual;
  std::string expected;
};

TEST(ElementEdit, ReadsTheShapeOfEachEdit) {
  const std::string accepted(kAccepted);
  // Integers are accepted for floating-point fields, but 1.0 is refused for slide and element,
  // which need true integers. Slide 0 passes, so this step sets no lower bound of 1. An empty crop
  // object gives four zeros, whereas a null crop counts as not given. Unknown names are refused
  // even with a null value, and names are case-sensitive. The array form takes exactly 31 values:
  // 30 and 32 fail, and nulls are fine for all but the first, which is the slide.
  const Case cases[] = {
      {one(R"("slide": 1)"), "slide=1"},
      {one(R"("slide": 0)"), "slide=0"},
      {one(R"("slide": 2, "kind": "text", "target": 3, "text": "Line one\nLine two", "size": 18, "bold": null)"),
       "slide=2 kind=text target=3 size=18.0 text=Line one\nLine two"},
      {one(R"("slide": 2, "target": "3", "target_id": "t4", "element": 4, "match_text": "Old title")"),
       R"(slide=2 target="3" target_id=t4 element=4 match_text=Old title)"},
      {one(R"("slide": 1, "x": 10, "y": 20.5, "width": 300, "height": 40, "line_spacing": 1.2, "stroke_width": 0.5)"),
       "slide=1 x=10.0 y=20.5 width=300.0 height=40.0 line_spacing=1.2 stroke_width=0.5"},
      {one(R"("slide": 1, "font": "Inter", "color": "1F2937", "italic": false, "align": "center", "vertical_align": "middle")"),
       "slide=1 font=Inter color=1F2937 italic=false align=center vertical_align=middle"},
      {one(R"("slide": 1, "path": "/img/a.png", "alt": "", "fit": "cover", "crop": {})"),
       "slide=1 path=/img/a.png alt= fit=cover crop=0,0,0,0"},
      {one(R"("slide": 1, "crop": null, "shape": "rect", "fill": "FFFFFF", "stroke": "000000")"),
       "slide=1 shape=rect fill=FFFFFF stroke=000000"},
      {one(R"("slide": 1, "column_widths": [100, 120.5], "header_fill": "111111", "body_fill": "EEEEEE", "header_color": "FFFFFF")"),
       "slide=1 column_widths=[100,120.5] header_fill=111111 body_fill=EEEEEE header_color=FFFFFF"},
      {one(R"("slide": 1, "column_widths": [])"), "slide=1 column_widths=[]"},
      {positional("1", 31), "slide=1"},
      {edits("[]"), "no edits"},

      {one(R"("kind": "text")"), "missing field `slide`"},
      {one(R"("slide": null)"), "invalid type: unit value, expected u64"},
      {one(R"("slide": "1")"), R"(invalid type: string "1", expected u64)"},
      {one(R"("slide": 1.0)"), "invalid type: floating point `1.0`, expected u64"},
      {one(R"("slide": -1)"), "invalid value: integer `-1`, expected u64"},
      {one(R"("slide": 1, "element": 2.0)"), "invalid type: floating point `2.0`, expected u64"},
      {one(R"("slide": 1, "x": "10")"), R"(invalid type: string "10", expected f64)"},
      {one(R"("slide": 1, "bold": "true")"), R"(invalid type: string "true", expected a boolean)"},
      {one(R"("slide": 1, "column_widths": [100, null])"), "invalid type: unit value, expected f64"},
      {one(R"("slide": 1, "column_widths": 100)"), "invalid type: integer `100`, expected a sequence"},
      {one(R"("slide": 1, "crop": {"x": 0})"), "unknown field `x`, expected one of `left`, `top`, `right`, `bottom`"},
      {one(R"("slide": 1, "rotation": null)"), "unknown field `rotation`, expected " + accepted},
      {one(R"("slide": 1, "Text": "x")"), "unknown field `Text`, expected " + accepted},
      // Members are read in ascending order of their names.
      {one(R"("slide": "x", "bold": "y")"), R"(invalid type: string "y", expected a boolean)"},
      {positional("1", 30), "invalid length 30, expected struct Edit with 31 elements"},
      {positional("1", 32), "invalid length 32, expected fewer elements in array"},
      {positional("null", 31), "invalid type: unit value, expected u64"},
      {edits(R"({"slide": 1})"), "invalid type: map, expected a sequence"},
      {edits(R"(null)"), "invalid type: unit value, expected a sequence"},
      {edits(R"([{"slide": 1}, null])"), "invalid type: unit value, expected struct Edit"},
  };
  // Both strings were computed while the table was built, so a failure shows them in full but does
  // not name the row.
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected);
}

}  // namespace

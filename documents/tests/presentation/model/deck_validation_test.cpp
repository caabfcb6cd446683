/*
 * Runs validate_deck_elements over one-slide decks and compares the whole text of the problems
 * found, and checks parse_rgb_hex on its own. Each deck is put together as JSON and read first, so
 * a row must be readable before its values can be judged. The expected texts also fix how far
 * validation goes after a problem: some faults end it at once, others are gathered line by line.
 */
#include "documents/presentation/model/deck_validation.hpp"
#include "documents/presentation/model/rgb_color.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarvo::documents {
namespace {

using nlohmann::json;

// The validation's text, "" when the deck passes. `slide` holds the members
// of one slide object.
std::string problems(std::string_view slide, std::string_view deck_members = "") {
  // `deck_members` goes between the title and the slides, so it must end with a comma when it is
  // not empty, as in "width": 99.99 followed by a comma.
  const std::string text = R"({"title": "t", )" + std::string(deck_members) + R"("slides": [{)" + std::string(slide) + "}]}";
  const auto deck = deserialize_presentation_slides(json::parse(text));
  // The prefix keeps a reading fault from being taken for a validation problem; without it a
  // mistyped row could be misread as a failed rule.
  if (!deck) return "reading: " + deck.error();
  const auto valid = validate_deck_elements(*deck);
  return valid ? std::string() : valid.error();
}

std::string one(std::string_view element) { return R"("elements": [)" + std::string(element) + "]"; }

TEST(DeckValidation, ColoursFollowTheSixDigitRule) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  // Leading # signs are dropped, however many, before the six digits are checked, so the fault
  // shows the text without them: "#1F2937FF" is reported as 1F2937FF. Letter case is kept and
  // spaces are not trimmed.
  const Case cases[] = {
      {"1f2937", "1f2937"}, {"#1F2937", "1F2937"}, {"##1F2937", "1F2937"},
      {"1F293", "expected six-digit RGB color, got 1F293"},
      {"#1F2937FF", "expected six-digit RGB color, got 1F2937FF"},
      {"", "expected six-digit RGB color, got "}, {"#", "expected six-digit RGB color, got "},
      {" 1F2937", "expected six-digit RGB color, got  1F2937"}, {"12345G", "expected six-digit RGB color, got 12345G"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_rgb_hex(c.in);
    // One column serves both outcomes, since a fault starts with "expected" and cannot be mistaken
    // for a colour.
    EXPECT_EQ(parsed ? *parsed : parsed.error(), c.out) << c.in;
  }
}

TEST(DeckValidation, FindsEveryProblemByPlace) {
  // The closing brace is left off so that a row can add members; each row must close the object
  // itself.
  constexpr std::string_view kText = R"({"type": "text", "x": 0, "y": 0, "width": 100, "height": 50, "text": "a")";
  struct Case {
    std::string slide;
    std::string deck;
    std::string_view expected;
  };
  // On a canvas 99.99 wide the 100-point text would not fit either, yet the canvas fault stands
  // alone. Within an element, bad geometry and a bad font size are both listed, but size 9 with
  // line spacing 3.5 gives just the spacing fault. A width of 960.01 on a 960 canvas passes, so
  // the edge has a small tolerance. Eight columns in 60 points get 7.5 each, less than the two
  // 4-point margins. Widths of 240, 240 and 200 add up to 680, not 720.
  const Case cases[] = {
      {one(std::string(kText) + "}"), "", ""},
      {one(std::string(kText) + "}"), R"("width": 99.99, )", "invalid canvas dimensions"},
      {one(std::string(kText) + "}"), R"("width": 100, "height": 3000, )", ""},
      {one(std::string(kText) + "}"), R"("background": "#12345", )", "expected six-digit RGB color, got 12345"},
      {R"("elements": [], "background": "zz")", "", "slide 1 needs 1..200 elements"},
      {one(R"({"type": "text", "x": 0, "y": 0, "width": 960.01, "height": 50, "text": "a"})"), "", ""},
      {one(R"({"type": "text", "x": 10, "y": 20, "width": 0, "height": 50, "text": "a", "size": 9})"), "",
       "slide 1, element 1: element lies outside canvas or has invalid dimensions (x=10, y=20, width=0, height=50; "
       "canvas 960x540)\nslide 1, element 1: font size must be 10..160 points; cut content instead of shrinking it"},
      {one(std::string(kText) + R"(, "size": 9, "line_spacing": 3.5})"), "", "slide 1, element 1: line_spacing must be 0.5..3.0"},
      {one(std::string(kText) + R"(, "color": "#12345"})"), "", "slide 1, element 1: expected six-digit RGB color, got 12345"},
      {one(std::string(kText) + R"(, "align": "justify"})"), "", "slide 1, element 1: align must be left, center or right"},
      {one(std::string(kText) + R"(, "font": "  "})"), "", "slide 1, element 1: font must not be blank"},
      {one(std::string(kText) + "}") + R"(, "sources": ["https://", "HTTPS://x", "ftp://y"])", "",
       "slide 1: sources must be ordinary public URLs"},
      {one(R"({"type": "image", "x": 0, "y": 0, "width": 10, "height": 10, "path": "/a.png", "alt": " "})"), "",
       "slide 1, element 1: image requires meaningful alt text and contain/cover fit"},
      {one(R"({"type": "table", "x": 0, "y": 0, "width": 100, "height": 50, "rows": [["a", "b"], ["a", "b", "c"]]})"), "",
       "slide 1, element 1: table must have rectangular, nonempty rows"},
      {one(R"({"type": "table", "x": 0, "y": 0, "width": 60, "height": 50, "rows": [["1","2","3","4","5","6","7","8"]]})"), "",
       "slide 1, element 1: table cells must have positive content space after 4pt margins"},
      {one(R"({"type": "table", "x": 0, "y": 0, "width": 720, "height": 50, "rows": [["a","b","c"]], "column_widths": [240, 240, 200]})"),
       "",
       "slide 1, element 1: column_widths must match 3 columns, each exceed 8pt, and sum to table width 720pt; "
       "received [240.0, 240.0, 200.0] (sum 680pt). Repair this table's column_widths; reuse_draft alone cannot fix "
       "invalid geometry"},
      {one(R"({"type": "table", "x": 0, "y": 0, "width": 300, "height": 90, "rows": [["a","b","c"], ["a","b","c"]], "size": 12})")
           .replace(0, 0, ""),
       "", ""},
      {one(R"({"type": "table", "x": 0, "y": 0, "width": 300, "height": 90, "rows": [["a","b","c"], ["a","b","<duz-mem-citation>x</duz-mem-citation>"]], "size": 12})"),
       "", "slide 1, element 1: table row 2, column 3: replace tool citation tokens with source URLs"},
      {one(R"({"type": "shape", "x": 0, "y": 0, "width": 10, "height": 10, "shape": "up_arrow", "stroke": "FFFFFF"})"), "", ""},
      {one(R"({"type": "shape", "x": 0, "y": 0, "width": 10, "height": 10, "shape": "hexagon", "fill": "FFFFFF"})"), "",
       "slide 1, element 1: shape must be rect, round_rect, ellipse, line or arrow"},
      {one(R"({"type": "shape", "x": 0, "y": 0, "width": 10, "height": 10, "shape": "rect"})"), "",
       "slide 1, element 1: shape needs fill or stroke"},
      {one(R"({"type": "chart", "x": 0, "y": 0, "width": 10, "height": 10, "chart": {"kind": "Bar", "categories": ["a"], "series": []}})"),
       "", "slide 1, element 1: chart kind must be bar, column, line or pie"},
  };
  // The comparison is exact, so a second problem reported for a row fails it even when the
  // expected one is there.
  for (const auto& c : cases) EXPECT_EQ(problems(c.slide, c.deck), c.expected) << c.slide;
}

TEST(DeckValidation, SlideCountsStopAtOnce) {
  // A width of 1 is an invalid canvas as well, but the slide count is checked first and ends the
  // validation, so one problem comes back instead of two.
  const auto empty = deserialize_presentation_slides(json::parse(R"({"title": "t", "width": 1, "slides": []})"));
  ASSERT_TRUE(empty);
  EXPECT_EQ(validate_deck_elements(*empty).error(), "use 1..100 slides");
}

}  // namespace
}  // namespace tarvo::documents

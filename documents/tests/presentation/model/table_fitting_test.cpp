/*
 * Builds presentation decks from JSON and checks how tables are made to fit their slides: column
 * widths are scaled to the frame, text is set smaller when the rows would run off the slide, and
 * rows move to inserted slides when the smallest size is still too large. The fitting calls change
 * the deck in place and return findings as text, so a test compares both the findings and the deck
 * afterwards. The overflow sweep and the validation then run on the same deck. Two tests end by
 * saving the fitted deck and converting it to PDF with LibreOffice, so that the estimates are held
 * against real word positions.
 */
#include "documents/presentation/model/table_fitting.hpp"

#include "documents/presentation/model/deck_file.hpp"
#include "documents/presentation/model/deck_validation.hpp"
#include "documents/runtime/runtime_locator.hpp"
#include "documents/tests/presentation/model/libreoffice_run.hpp"
#include "tests/support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace tarvo::documents {
namespace {

using nlohmann::json;

// Wraps the elements in a deck of one slide and reads it through the same JSON reader as a full
// deck. value() throws when the reader refuses the JSON, so a badly written fixture ends the test
// instead of giving an empty deck.
PresentationSpec deck_of(const json& elements) {
  return deserialize_presentation_slides(json{{"title", "t"}, {"slides", {{{"elements", elements}}}}}).value();
}

// The default is one row of two cells, so two widths match the columns. The frame stays at (10,
// 10) with height 90; only the width, the proportions and the rows vary between cases.
json table(double width, json widths, json rows = json::array({json::array({"a", "b"})})) {
  return {{"type", "table"}, {"x", 10}, {"y", 10}, {"width", width}, {"height", 90}, {"rows", rows}, {"column_widths", widths}};
}

TEST(TableFitting, ExplicitWidthsAreScaledToTheFrame) {
  // An empty finding means that no finding is expected; widths is what the deck must hold after
  // the call, changed or not.
  struct Case {
    json table;
    std::string_view finding;
    std::vector<double> widths;
  };
  // Widths 100 and 100 in a 300pt frame are scaled by 300/200, giving 150 each. A sum of 300.05 is
  // left as it is while 300.2 is scaled, so a small difference from the frame is tolerated. The
  // 1e16 pair checks that huge proportions still divide a 359.5pt frame into 179.75 each and are
  // printed in the expected form.
  const Case cases[] = {
      {table(300, json::array({100, 100})),
       "Slide 1, table element 1: column proportions [100.0, 100.0] (sum 200pt) fitted to the authored 300pt frame: "
       "[150.0, 150.0]. Inspect the rendered column wrapping.",
       {150, 150}},
      {table(300, json::array({150, 150.05})), "", {150, 150.05}},
      {table(300, json::array({150, 150.2})),
       "Slide 1, table element 1: column proportions [150.0, 150.2] (sum 300.2pt) fitted to the authored 300pt frame: "
       "[149.90006662225184, 150.0999333777482]. Inspect the rendered column wrapping.",
       {149.90006662225184, 150.0999333777482}},
      // The first fitted width would be about 3.99 points: left for validation.
      {table(300, json::array({4, 297})), "", {4, 297}},
      {table(300, json::array({100, 100, 100})), "", {100, 100, 100}},
      {table(359.5, json::array({1e16, 1e16})),
       "Slide 1, table element 1: column proportions [1e16, 1e16] (sum 20000000000000000pt) fitted to the authored "
       "359.5pt frame: [179.75, 179.75]. Inspect the rendered column wrapping.",
       {179.75, 179.75}},
  };
  for (const auto& c : cases) {
    PresentationSpec deck = deck_of(json::array({c.table}));
    // The call rewrites the widths in the deck it is given, so the deck has to be a named variable
    // that can be read again afterwards.
    const auto findings = table_column_width_findings(deck);
    EXPECT_EQ(findings.empty() ? std::string() : findings.at(0), c.finding);
    EXPECT_EQ(std::get<TableElement>(deck.slides[0].elements[0]).column_widths, c.widths);
  }
}

TEST(TableFitting, OverflowSweepMeasuresTextBoxesAndCells) {
  // The same 400 characters overfill both the 100 by 30 text box and one table cell, while the
  // other eight cells hold one letter and must stay silent.
  const json long_text = std::string(400, 'x');
  const json elements = json::array(
      {{{"type", "text"}, {"x", 10}, {"y", 10}, {"width", 100}, {"height", 30}, {"text", long_text}, {"size", 20}},
       {{"type", "table"}, {"x", 10}, {"y", 100}, {"width", 300}, {"height", 90},
        {"rows", json::array({json::array({"a", "b", "c"}), json::array({"d", "e", long_text}), json::array({"g", "h", "i"})})}, {"size", 12}}});
  const auto findings = deck_text_overflow_findings(deck_of(elements));
  ASSERT_TRUE(findings) << findings.error();
  // The two findings come in element order, the text box first and the cell second; the checks
  // below rely on that order.
  ASSERT_EQ(findings->size(), 2u);
  EXPECT_EQ((*findings)[0].requested_font_family, "Arial");
  // A text box has no table position, so row is unset, not zero.
  EXPECT_FALSE((*findings)[0].row);
  const auto& cell = (*findings)[1];
  // Element, row and column count from 1 here: the table is the second element, and the long text
  // sits in the second row and third column.
  EXPECT_EQ(cell.element, 2u);
  EXPECT_EQ(cell.row, 2u);
  EXPECT_EQ(cell.column, 3u);
  // Three equal columns share 300pt and three rows share 90pt, so a cell is 100 by 30. The
  // expected 92 by 22 shows that 8 points of each direction are not available to the text.
  EXPECT_DOUBLE_EQ(cell.available_width, 92);
  EXPECT_DOUBLE_EQ(cell.available_height, 22);

  // The box starts at 900 and is 100 wide, so it ends at 1000 on a 960pt canvas. The sweep then
  // returns an error in place of findings, which means that geometry is checked before text is
  // measured.
  const json outside = json::array({{{"type", "text"}, {"x", 900}, {"y", 10}, {"width", 100}, {"height", 30}, {"text", "a"}}});
  EXPECT_EQ(deck_text_overflow_findings(deck_of(outside)).error(),
            "slide 1, element 1: element lies outside canvas or has invalid dimensions (x=900, y=10, width=100, "
            "height=30; canvas 960x540)");
}

// Eleven rows of two-line cells at 18pt in a 300pt frame at y=120 would
// grow past the 540pt slide: the table is set smaller with a finding, and
// LibreOffice then draws every row on the slide.
TEST(TableFitting, ATableThatWouldLeaveItsSlideIsSetSmallerUntilItFits) {
  json rows = json::array({json::array({"Region", "Quarterly revenue summary", "Notes"})});
  for (int r = 1; r <= 10; ++r) {
    rows.push_back(json::array({"Row" + std::to_string(r) + " northern region",
                                "Revenue grew across all stores " + std::to_string(r), "Rowend" + std::to_string(r)}));
  }
  // The frame itself ends at 120 + 300 = 420, well inside the slide. Only the growth of the rows
  // at 18pt takes the table past 540, so a check of the frame alone would not notice it.
  json tall = {{"type", "table"}, {"x", 40}, {"y", 120}, {"width", 600}, {"height", 300}, {"rows", rows}, {"size", 18}};
  PresentationSpec deck = deck_of(json::array({tall}));
  const auto findings = fit_tables_to_slides(deck);
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_TRUE(findings[0].starts_with("Slide 1, table element 1: its 11 rows at 18pt reach about ")) << findings[0];
  EXPECT_NE(findings[0].find("past the 540pt slide; its text is set at "), std::string::npos) << findings[0];
  const double fitted = std::get<TableElement>(deck.slides[0].elements[0]).size;
  EXPECT_LT(fitted, 18);
  // 10pt is the smallest size the fitting may choose; the upper bound above shows that the size
  // really went down.
  EXPECT_GE(fitted, 10);
  // A second pass over the fitted deck must find nothing, otherwise each run would shrink the text
  // further.
  EXPECT_TRUE(fit_tables_to_slides(deck).empty());

  // a table that fits, and one that cannot fit at any allowed size
  PresentationSpec small = deck_of(json::array({table(300, json::array({150, 150}))}));
  EXPECT_TRUE(fit_tables_to_slides(small).empty());
  json endless = tall;
  // With the top at 500 only 40 of the 540 points lie below it. This table gets a finding that
  // asks for fewer rows or a manual split, unlike the table at y=120 in the next test, which is
  // split by the call.
  endless["y"] = 500;
  PresentationSpec low = deck_of(json::array({endless}));
  const auto refused = fit_tables_to_slides(low);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_TRUE(refused[0].ends_with("even at 10pt rows would leave the slide, so split the table over two slides or cut "
                                   "rows."))
      << refused[0];

  // The skip ends the test, so it stands after the checks that need no LibreOffice; those run on
  // every machine.
  if (!document_runtime_resolve().available) GTEST_SKIP() << "LibreOffice is not installed";
  tarvo::testing::TempDir dir;
  ASSERT_TRUE(save_pptx_file(dir / "deck.pptx", deck));
  // A fatal failure inside a helper returns only from that helper. The wrapper stops the test
  // here, before it tries to read a PDF that was not written.
  ASSERT_NO_FATAL_FAILURE(testing::convert(dir / "deck.pptx", "pdf", dir.path(), dir / "profile"));
  const auto words = testing::pdf_words(dir / "deck.pdf");
  for (int r = 1; r <= 10; ++r) {
    // The last column holds a single unbroken word per row, which makes it easy to find in the
    // PDF. The comparison is for equality, so Rowend1 is not mistaken for Rowend10.
    const std::string last = "Rowend" + std::to_string(r);
    const auto found = std::find_if(words.begin(), words.end(), [&](const auto& w) { return w.text == last; });
    ASSERT_NE(found, words.end()) << last;
    EXPECT_EQ(found->page, 1) << last;
    EXPECT_LE(found->y_max, 540) << last;
  }
}

// Thirty rows do not fit below y=120 even at the smallest size: the rows
// that fit stay on the table's slide and the rest go on slides inserted
// after it, each part with the header row, the slide after them numbered on;
// LibreOffice then draws every row on a slide, none past its bottom.
TEST(TableFitting, ATableThatCannotFitAtTheSmallestSizeIsSplitOverSlides) {
  json rows = json::array({json::array({"Region", "Quarterly revenue summary", "Notes"})});
  for (int r = 1; r <= 29; ++r) {
    rows.push_back(json::array({"Row" + std::to_string(r) + " northern region",
                                "Revenue grew across all stores " + std::to_string(r), "Rowend" + std::to_string(r)}));
  }
  // The frame ends at 120 + 400 = 520, on the slide, but thirty rows need more than that.
  const json tall = {{"type", "table"}, {"x", 40}, {"y", 120}, {"width", 600}, {"height", 400}, {"rows", rows}, {"size", 18}};
  const json heading = {{"type", "text"}, {"x", 40}, {"y", 30}, {"width", 600}, {"height", 60}, {"text", "Revenue"}};
  const json next = {{"type", "text"}, {"x", 40}, {"y", 30}, {"width", 600}, {"height", 60}, {"text", "Closing"}};
  // The first slide carries a heading, a background and notes so that the test can tell which of
  // them a slide added by the split takes over. The closing slide shows that later slides move
  // back and are not overwritten.
  PresentationSpec deck =
      deserialize_presentation_slides(
          json{{"title", "t"},
               {"slides", {{{"elements", {heading, tall}}, {"background", "FFFFFF"}, {"notes", "say it"}},
                           {{"elements", {next}}}}}})
          .value();
  const auto findings = fit_tables_to_slides(deck);
  // One finding covers the whole split, not one per part. Its two counts differ by the header: 30
  // rows are measured, 29 body rows are distributed.
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_TRUE(findings[0].starts_with("Slide 1, table element 2: its 30 rows at 18pt reach about ")) << findings[0];
  EXPECT_NE(findings[0].find("even at 10pt it would leave the slide, so its text is set at 10pt and its 29 rows are "
                             "split: the rows that fit stay here and the rest go on slide"),
            std::string::npos)
      << findings[0];
  ASSERT_GE(deck.slides.size(), 3u);
  // The closing slide is the only one that holds no part of the table. Three slides therefore mean
  // two parts and the wording "on slide 2"; four slides mean three parts and "on slides 2 to 3".
  const std::size_t parts = deck.slides.size() - 1;
  EXPECT_NE(findings[0].find(parts == 2 ? "on slide 2, each" : "on slides 2 to " + std::to_string(parts) + ", each"),
            std::string::npos)
      << findings[0];
  // Body rows are collected over the parts without the repeated header, so that the result can be
  // compared with the input row by row and in order.
  std::vector<std::vector<std::string>> body;
  for (std::size_t s = 0; s < parts; ++s) {
    const DeckSlide& slide = deck.slides[s];
    EXPECT_EQ(slide.background, std::optional<std::string>("FFFFFF")) << s;
    // The background goes along to the added slides, but the notes and the heading stay on the
    // first. An added slide therefore holds the table alone, and back() finds the table in both
    // cases.
    EXPECT_EQ(slide.notes, s == 0 ? "say it" : "") << s;
    ASSERT_EQ(slide.elements.size(), s == 0 ? 2u : 1u) << s;
    const auto& part = std::get<TableElement>(slide.elements.back());
    EXPECT_EQ(part.size, 10) << s;
    EXPECT_EQ(part.geometry.y, 120) << s;
    EXPECT_EQ(part.rows.front(), rows[0].get<std::vector<std::string>>()) << s;
    body.insert(body.end(), part.rows.begin() + 1, part.rows.end());
  }
  ASSERT_EQ(body.size(), 29u);
  for (std::size_t r = 0; r < body.size(); ++r) EXPECT_EQ(body[r], rows[r + 1].get<std::vector<std::string>>()) << r;
  EXPECT_EQ(std::get<TextElement>(deck.slides.back().elements[0]).text, "Closing");
  EXPECT_TRUE(fit_tables_to_slides(deck).empty());
  // This tests that the sweep returned a result, which it does not do when validation refuses the
  // deck. It does not claim that the list of findings is empty.
  EXPECT_TRUE(deck_text_overflow_findings(deck)) << deck_text_overflow_findings(deck).error();

  if (!document_runtime_resolve().available) GTEST_SKIP() << "LibreOffice is not installed";
  tarvo::testing::TempDir dir;
  ASSERT_TRUE(save_pptx_file(dir / "split.pptx", deck));
  ASSERT_NO_FATAL_FAILURE(testing::convert(dir / "split.pptx", "pdf", dir.path(), dir / "profile"));
  const auto words = testing::pdf_words(dir / "split.pdf");
  for (const auto& word : words) EXPECT_LE(word.y_max, 540) << word.text << " on page " << word.page;
  for (int r = 1; r <= 29; ++r) {
    const std::string last = "Rowend" + std::to_string(r);
    // Exactly one occurrence rules out both a lost row and a row drawn on two slides.
    EXPECT_EQ(std::count_if(words.begin(), words.end(), [&](const auto& w) { return w.text == last; }), 1) << last;
  }
  const auto closing = std::find_if(words.begin(), words.end(), [](const auto& w) { return w.text == "Closing"; });
  ASSERT_NE(closing, words.end());
  // PDF pages count from 1, so the closing text on the page numbered like the slide count shows
  // that no slide spilled over onto an extra page.
  EXPECT_EQ(closing->page, static_cast<int>(deck.slides.size()));
}

// A long table split over slides: every part is a table the deck's rules
// take, each row with room for its line, and no row lost or repeated.
TEST(TableFitting, TablesOfAnyLengthSplitIntoPartsThatAllValidate) {
  // rows includes the header row, so a case of 30 has 29 body rows.
  struct Case {
    int rows;
    double height;
  };
  // In each case the authored height gives a row less than 8 points, for example 200 / 30 = 6.7
  // and 200 / 500 = 0.4. Parts that kept that row height would have no room for text.
  const Case cases[] = {{30, 200}, {90, 380}, {90, 250}, {200, 300}, {500, 400}, {500, 200}};
  for (const Case& c : cases) {
    json rows = json::array({json::array({"Item", "Amount"})});
    for (int r = 1; r < c.rows; ++r) rows.push_back(json::array({"Line " + std::to_string(r), std::to_string(r * 7)}));
    const json element = {{"type", "table"}, {"x", 40}, {"y", 100}, {"width", 600}, {"height", c.height}, {"rows", rows}};
    PresentationSpec deck = deck_of(json::array({element}));
    fit_tables_to_slides(deck);
    const std::string label = std::to_string(c.rows) + " rows at " + std::to_string(c.height);
    ASSERT_GT(deck.slides.size(), 1u) << label;
    // The message calls validation a second time to get the error text; gtest evaluates the
    // streamed part only when the expectation fails.
    EXPECT_TRUE(validate_deck_elements(deck)) << label << ": " << validate_deck_elements(deck).error();
    EXPECT_TRUE(deck_text_overflow_findings(deck)) << label;
    std::size_t body = 0;
    for (const DeckSlide& slide : deck.slides) {
      const auto& part = std::get<TableElement>(slide.elements.back());
      EXPECT_LE(part.geometry.y + part.geometry.height, deck.height) << label;
      // Cells lose 8 points of height before text is placed, as the sweep test shows with 30
      // becoming 22. A row of 8 points or less would leave a line no height at all.
      EXPECT_GT(part.geometry.height / static_cast<double>(part.rows.size()), 8) << label;
      // Each part repeats the header, so one row per part is taken off before the sum is compared
      // with the input.
      body += part.rows.size() - 1;
    }
    EXPECT_EQ(body, static_cast<std::size_t>(c.rows - 1)) << label;
  }
}

// Validation after a split names a slide only the split made by the model's
// slide it came from, each of two tables on one slide by its own parts, and
// every slide the model sent as before: here every slide carries a source
// validation refuses, so every slide is named.
TEST(TableFitting, ValidationNamesTheModelsSlideOfASplitPart) {
  json rows = json::array({json::array({"Region", "Notes"})});
  for (int r = 1; r <= 40; ++r) rows.push_back(json::array({"Row " + std::to_string(r), "Line " + std::to_string(r)}));
  // The tables stand side by side, from 20 to 420 and from 500 to 900, and have the same rows, so
  // both need a split of their own.
  const auto table_at = [&](double x) {
    return json{{"type", "table"}, {"x", x}, {"y", 120}, {"width", 400}, {"height", 400}, {"rows", rows}, {"size", 18}};
  };
  const json closing = {{"type", "text"}, {"x", 40}, {"y", 30}, {"width", 600}, {"height", 60}, {"text", "Closing"}};
  PresentationSpec deck =
      deserialize_presentation_slides(
          json{{"title", "t"},
               {"slides", {{{"elements", {closing}}, {"sources", {"ftp://a.example/one"}}},
                           {{"elements", {table_at(20), table_at(500)}}, {"sources", {"ftp://a.example/two"}}},
                           {{"elements", {closing}}, {"sources", {"ftp://a.example/three"}}}}}})
          .value();
  std::vector<SplitSlide> split;
  ASSERT_EQ(fit_tables_to_slides(deck, &split).size(), 2u);
  ASSERT_GE(split.size(), 2u);
  // The record lists only the slides that were added. Part 1 of each table stays on slide 2, so
  // the deck grows from 3 slides by exactly the number of records.
  ASSERT_EQ(deck.slides.size(), 3 + split.size());
  // each table's parts from part 2 on, the first table's before the second's
  EXPECT_EQ(std::count_if(split.begin(), split.end(), [](const SplitSlide& s) { return s.part == 2; }), 2);
  std::string expected = "slide 1: sources must be ordinary public URLs\nslide 2: sources must be ordinary public URLs";
  for (std::size_t i = 0; i < split.size(); ++i) {
    // Added slides follow slide 2 directly, so the first record is slide 3. sent keeps the number
    // the slide had in the deck as it was given, counted from 1.
    EXPECT_EQ(split[i].slide, 3 + i) << i;
    EXPECT_EQ(split[i].sent, 2u) << i;
    // Part numbers rise by one within a table and start again at 2 for the second, for example 2,
    // 3, 2, 3.
    EXPECT_TRUE(split[i].part == 2 || (i > 0 && split[i].part == split[i - 1].part + 1)) << i;
    expected += fmt::format("\nslide {} (part {} of the table split from slide 2): sources must be ordinary public URLs",
                            split[i].slide, split[i].part);
  }
  // The closing slide was sent as slide 3 but is named by its new place: with four added slides it
  // is slide 7.
  expected += fmt::format("\nslide {}: sources must be ordinary public URLs", deck.slides.size());
  EXPECT_EQ(validate_deck_elements(deck, split).error(), expected);
  EXPECT_EQ(deck_text_overflow_findings(deck, split).error(), expected);
  // without the record of the split every slide is named by its place
  EXPECT_EQ(validate_deck_elements(deck).error().find("part"), std::string::npos);
}

}  // namespace
}  // namespace tarvo::documents

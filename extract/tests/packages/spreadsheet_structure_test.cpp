// Workbooks as sheet units: XLSX sheets in workbook order with their cell
// values, ODS tables with repeated rows and cells told as ranges.

#include "extract/packages/spreadsheet_structure.hpp"

#include "extract/document_text.hpp"
#include "extract/extraction_deadline.hpp"
#include "extract/tests/nested_ods.hpp"
#include "extract/tests/shown_cells.hpp"
#include "extract/tests/zip_builder.hpp"
#include "extract/tests/structured_testing.hpp"
#include "platform/process/thread_time.hpp"
#include "tests/support/child_program.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>

#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tarvo::extract {

// Internal linkage: other test files may print the same type their own way.
namespace {

namespace fs = std::filesystem;
using testing::ZipPart;
using testing::write_package;
using namespace std::chrono_literals;

// The label is derived from the number, so a test states only the number, title and body. Units
// compare as a whole, which means a wrong label fails the same check.
StructuredUnit unit(std::uint32_t number, std::string title, std::string body) {
  return {.number = number, .label = "sheet " + std::to_string(number), .title = std::move(title),
          .body = std::move(body)};
}

// Checks the source of each section on the way. A failed check is recorded without stopping, so
// the caller's comparison of titles still runs.
std::vector<std::string> section_titles(const StructuredDocument& document) {
  std::vector<std::string> titles;
  for (const StructuredSection& section : document.sections) {
    EXPECT_EQ(section.source, "sheet");
    titles.push_back(section.title);
  }
  return titles;
}

// The cells always sit in row 1, whatever their own reference says. A cell marked B2 is still
// reported as B2, because the reference comes from the cell and not from the row.
std::string worksheet(const std::string& cells) {
  return "<worksheet xmlns=\"x\"><sheetData><row r=\"1\">" + cells + "</row></sheetData></worksheet>";
}

// Rich-text and phonetic runs join into one text; an empty and a blank
// string follow.
const std::string kSharedStrings =
    "<sst xmlns=\"x\" count=\"4\"><si><t>Total</t></si>"
    "<si><r><rPr><b/></rPr><t>Ri</t></r><r><t>ch</t></r><rPh sb=\"0\" eb=\"1\"><t>ru</t></rPh></si>"
    "<si><t/></si><si><t> </t></si></sst>";

TEST(SpreadsheetStructure, XlsxSheetsFollowTheWorkbookWithTheirNames) {
  tarvo::testing::TempDir dir;
  // Traced through the relationships: Revenue has rId1 and so reads sheet2.xml, Gone has rId3,
  // whose part is absent, and Costs has rId2 with a target that starts at the package root. Part
  // numbers run against the listing on purpose, so reading by part name would swap the two sheets.
  const fs::path path = write_package(
      dir, "book.xlsx",
      {
          {"xl/worksheets/sheet1.xml", worksheet("<c r=\"A1\" t=\"s\"><v>1</v></c>")},
          {"xl/worksheets/sheet2.xml", worksheet("<c r=\"A1\"><v>42</v></c><c r=\"B2\" t=\"s\"><v>0</v></c>")},
          {"xl/workbook.xml",
           "<workbook xmlns=\"x\" xmlns:r=\"r\"><sheets><sheet name=\"Revenue\" sheetId=\"1\" r:id=\"rId1\"/>"
           "<sheet name=\"Gone\" sheetId=\"2\" r:id=\"rId3\"/><sheet name=\"Costs\" sheetId=\"3\" r:id=\"rId2\"/>"
           "</sheets></workbook>"},
          {"xl/_rels/workbook.xml.rels",
           "<Relationships><Relationship Id=\"rId1\" Target=\"worksheets/sheet2.xml\"/>"
           "<Relationship Id=\"rId2\" Target=\"/xl/worksheets/sheet1.xml\"/>"
           "<Relationship Id=\"rId3\" Target=\"worksheets/sheet3.xml\"/></Relationships>"},
          {"xl/sharedStrings.xml", kSharedStrings},
      });
  const auto document = extract_xlsx_units(path);
  ASSERT_TRUE(document) << document.error().message();
  EXPECT_EQ(document->unit_kind, "sheet");
  // The missing sheet takes no number, so Costs is unit 2 and not 3. Shared string 1 joins "Ri",
  // "ch" and the phonetic "ru" into "Richru".
  EXPECT_EQ(document->units, (std::vector<StructuredUnit>{unit(1, "Revenue", "A1: 42\nB2: Total"),
                                                          unit(2, "Costs", "A1: Richru")}));
  EXPECT_EQ(section_titles(*document), (std::vector<std::string>{"Revenue", "Costs"}));
}

TEST(SpreadsheetStructure, XlsxCellValuesAndTheCellsThatDropOut) {
  // Shared strings have indexes 0 to 3. Index 2 is empty and gives no line, index 3 is a single
  // space and keeps its line, and 4, "x" and 2^64 name nothing. An inline string ignores its v
  // element, and type "S" is not "s", so the value stays 0. 0.10299999999999999 has 17 digits and
  // becomes 0.103, as rounding to 15 gives, while the 20-digit integer stays as written.
  const struct Case {
    const char* cell;
    const char* line;  // empty: no line
  } cases[] = {
      {"<c r=\"A1\"><v>42</v></c>", "A1: 42"},
      {"<c r=\"B2\" t=\"s\"><v>0</v></c>", "B2: Total"},
      {"<c r=\"B3\" t=\"s\"><v>+1</v></c>", "B3: Richru"},
      {"<c r=\"B4\" t=\"s\"><v>2</v></c>", ""},
      {"<c r=\"B8\" t=\"s\"><v>3</v></c>", "B8:  "},
      {"<c r=\"B9\" t=\"s\"><v>4</v></c>", ""},
      {"<c r=\"B5\" t=\"s\"><v>x</v></c>", ""},
      {"<c r=\"B6\" t=\"s\"><v>18446744073709551616</v></c>", ""},
      {"<c r=\"B7\" t=\"s\"/>", ""},
      {"<c><v>7</v></c>", ": 7"},
      {"<c r=\"C1\" t=\"inlineStr\"><is><t> </t></is></c>", "C1:  "},
      {"<c r=\"C2\" t=\"inlineStr\"><is><r><t>in</t></r><r><t>line</t></r></is><v>9</v></c>", "C2: inline"},
      {"<c r=\"C3\" t=\"inlineStr\"><v>9</v></c>", ""},
      {"<c r=\"D1\"><f>SUM(A1:A2)</f><v>10</v></c>", "D1: 10"},
      {"<c r=\"D2\"><f>NOW()</f></c>", ""},
      {"<c r=\"D3\" t=\"b\"><v>1</v></c>", "D3: TRUE"},
      {"<c r=\"D7\" t=\"b\"><v>0</v></c>", "D7: FALSE"},
      {"<c r=\"D4\" t=\"e\"><v>#DIV/0!</v></c>", "D4: #DIV/0!"},
      {"<c r=\"D5\" t=\"S\"><v>0</v></c>", "D5: 0"},
      {"<c r=\"D6\" s=\"3\" x14:r=\"Z9\"><v>1.5</v></c>", "D6: 1.5"},
      {"<c r=\"D8\"><v>0.10299999999999999</v></c>", "D8: 0.103"},
      {"<c r=\"D9\"><v>1.0E-3</v></c>", "D9: 0.001"},
      {"<c r=\"D11\"><v>1E-3</v></c>", "D11: 1E-3"},
      {"<c r=\"D10\" t=\"n\"><v>12345678901234567890</v></c>", "D10: 12345678901234567890"},
  };
  // One numbered worksheet per case, so each case's lines are one unit.
  std::vector<ZipPart> parts = {{"xl/sharedStrings.xml", kSharedStrings}};
  // The package has no workbook part, so sheets are found by part number and titled "Sheet 1",
  // "Sheet 2" and so on. There are more than nine, so the order must be by number for the indexes
  // below to match.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    parts.emplace_back("xl/worksheets/sheet" + std::to_string(i + 1) + ".xml", worksheet(cases[i].cell));
  }
  tarvo::testing::TempDir dir;
  const auto document = extract_xlsx_units(write_package(dir, "cells.xlsx", parts));
  ASSERT_TRUE(document) << document.error().message();
  // The loop below indexes the units by case, so the counts must agree first. They do because a
  // sheet whose only cell drops out is still a unit, with an empty body.
  ASSERT_EQ(document->units.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].cell);
    const auto number = static_cast<std::uint32_t>(i + 1);
    EXPECT_EQ(document->units[i], unit(number, "Sheet " + std::to_string(number), cases[i].line));
  }
}

// Cell styles 0 to 7: general, the built-in date, date-time and time
// formats, a custom ISO date, a custom minutes-and-seconds time, a number
// with a colour and a quoted "d", a custom date after a locale.
const std::string kCellStyles =
    "<styleSheet xmlns=\"x\"><numFmts count=\"4\"><numFmt numFmtId=\"164\" formatCode=\"yyyy\\-mm\\-dd\"/>"
    "<numFmt numFmtId=\"165\" formatCode=\"mm:ss\"/><numFmt numFmtId=\"166\" formatCode=\"[Red]0.00&quot;d&quot;\"/>"
    "<numFmt numFmtId=\"167\" formatCode=\"[$-409]d\\ mmm\\ yy\"/></numFmts>"
    "<cellStyleXfs count=\"1\"><xf numFmtId=\"14\"/></cellStyleXfs>"
    "<cellXfs count=\"8\"><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf numFmtId=\"22\"/><xf numFmtId=\"20\"/>"
    "<xf numFmtId=\"164\"/><xf numFmtId=\"165\"/><xf numFmtId=\"166\"/><xf numFmtId=\"167\"/></cellXfs>"
    "</styleSheet>";

TEST(SpreadsheetStructure, XlsxDateCellsShowTheirDateInTheWorkbooksDateSystem) {
  // In the 1900 system serial 60 is 29 February 1900, a day that never was, so the days on both
  // sides are checked. The 1904 serial 43538 is 45000 less 1462. Of a day, 0.75 is 18 hours, and
  // 0.0006944444 is 59.9999962 seconds, which must round to one minute. 2958465 is the last day of
  // 9999, so one more stays a number, as does a negative serial.
  const struct Case {
    const char* label;
    bool date1904;
    const char* cell;
    const char* line;
  } cases[] = {
      {"a date format", false, "<c r=\"A1\" s=\"1\"><v>45000</v></c>", "A1: 2023-03-15"},
      {"a custom ISO date", false, "<c r=\"A1\" s=\"4\"><v>45000</v></c>", "A1: 2023-03-15"},
      {"a date after a locale", false, "<c r=\"A1\" s=\"7\"><v>45000.75</v></c>", "A1: 2023-03-15"},
      {"a date and time", false, "<c r=\"A1\" s=\"2\"><v>45000.5</v></c>", "A1: 2023-03-15 12:00:00"},
      {"a time of day", false, "<c r=\"A1\" s=\"3\"><v>0.75</v></c>", "A1: 18:00:00"},
      {"minutes and seconds", false, "<c r=\"A1\" s=\"5\"><v>0.0006944444</v></c>", "A1: 00:01:00"},
      {"the day before the false leap day", false, "<c r=\"A1\" s=\"1\"><v>59</v></c>", "A1: 1900-02-28"},
      {"the false leap day", false, "<c r=\"A1\" s=\"1\"><v>60</v></c>", "A1: 1900-02-29"},
      {"the day after it", false, "<c r=\"A1\" s=\"1\"><v>61</v></c>", "A1: 1900-03-01"},
      {"the 1904 system", true, "<c r=\"A1\" s=\"1\"><v>43538</v></c>", "A1: 2023-03-15"},
      {"general stays a number", false, "<c r=\"A1\" s=\"0\"><v>45000</v></c>", "A1: 45000"},
      {"no style stays a number", false, "<c r=\"A1\"><v>45000</v></c>", "A1: 45000"},
      {"a colour and a quoted letter", false, "<c r=\"A1\" s=\"6\"><v>45000</v></c>", "A1: 45000"},
      {"a style past the table", false, "<c r=\"A1\" s=\"8\"><v>45000</v></c>", "A1: 45000"},
      {"beyond the year 9999", false, "<c r=\"A1\" s=\"1\"><v>2958466</v></c>", "A1: 2958466"},
      {"a negative serial", false, "<c r=\"A1\" s=\"1\"><v>-1</v></c>", "A1: -1"},
      {"a string in a date style", false, "<c r=\"A1\" s=\"1\" t=\"str\"><v>soon</v></c>", "A1: soon"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The style indexes in the cells count within cellXfs only. Counting the xf under cellStyleXfs
    // too would make style 0 a date and break the case where general stays a number.
    const std::string workbook =
        std::string("<workbook xmlns=\"x\"><workbookPr date1904=\"") + (c.date1904 ? "1" : "0") + "\"/></workbook>";
    // Each case gets a folder of its own, since the package name is the same throughout.
    tarvo::testing::TempDir dir;
    const auto document = extract_xlsx_units(write_package(
        dir, "dates.xlsx",
        {{"xl/workbook.xml", workbook}, {"xl/styles.xml", kCellStyles}, {"xl/worksheets/sheet1.xml", worksheet(c.cell)}}));
    ASSERT_TRUE(document) << document.error().message();
    ASSERT_EQ(document->units.size(), 1u);
    EXPECT_EQ(document->units[0].body, c.line);
  }
}

// Times in an AM/PM format and numbers in a scientific one, as LibreOffice
// 7.4 shows each of these cells (the corpus test holds LibreOffice to it).
TEST(SpreadsheetStructure, XlsxTimeAndScientificCellsShowAsTheSheetDoes) {
  tarvo::testing::TempDir dir;
  const auto document = extract_xlsx_units(write_package(dir, "shown.xlsx", testing::shown_cells_workbook()));
  ASSERT_TRUE(document) << document.error().message();
  ASSERT_EQ(document->units.size(), 1u);
  std::string expected;
  // The line end goes before each line but the first, because a body has none at its end. A cell
  // added to the shared table is covered here without a change.
  for (std::size_t i = 0; i < std::size(testing::kShownCells); ++i) {
    expected += (i == 0 ? "" : "\n") + testing::shown_cell_reference(i) + ": " + testing::kShownCells[i].shown;
  }
  EXPECT_EQ(document->units[0].body, expected);
}

// A shared strings part that does not parse counts as none, and the sheet survives with its plain
// cells. One that is not valid UTF-8 is different: it ends the extraction, as the failure cases
// further down show.
TEST(SpreadsheetStructure, XlsxWithoutUsableSharedStringsDropsOnlyTheSharedStringCells) {
  const struct Case {
    const char* name;
    std::optional<std::string> shared_strings;  // nothing: no part
  } cases[] = {
      {"no shared strings part", std::nullopt},
      {"shared strings part that does not parse", "<sst><si><t>Total</t></si>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ZipPart> parts = {
        {"xl/worksheets/sheet1.xml", worksheet("<c r=\"A1\"><v>42</v></c><c r=\"B1\" t=\"s\"><v>0</v></c>")}};
    if (c.shared_strings) parts.emplace_back("xl/sharedStrings.xml", *c.shared_strings);
    tarvo::testing::TempDir dir;
    const auto document = extract_xlsx_units(write_package(dir, "book.xlsx", parts));
    ASSERT_TRUE(document) << document.error().message();
    EXPECT_EQ(document->units, (std::vector<StructuredUnit>{unit(1, "Sheet 1", "A1: 42")}));
  }
}

// The tables go in unescaped and may be empty, which gives a well-formed document without a single
// sheet.
std::string ods(const std::string& tables) {
  return "<office:document-content xmlns:office=\"o\" xmlns:table=\"t\" xmlns:text=\"x\"><office:body>"
         "<office:spreadsheet>" +
         tables + "</office:spreadsheet></office:body></office:document-content>";
}

// The attributes are appended straight to the element name, so a caller's string must start with a
// space.
std::string cell(const std::string& text, const std::string& attributes = "") {
  return "<table:table-cell" + attributes + "><text:p>" + text + "</text:p></table:table-cell>";
}

StructuredDocument read_ods(const std::string& content) {
  tarvo::testing::TempDir dir;
  // The folder and its file are gone once this function returns, so the result has to be a
  // document that stands on its own.
  const auto document = extract_ods_units(write_package(
      dir, "sheet.ods", {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet", false},
                         {"content.xml", content}}));
  EXPECT_TRUE(document) << document.error().message();
  // On failure the check above has been recorded and an empty document goes back, so callers must
  // check the number of units before they index them.
  return document ? *document : StructuredDocument{};
}

TEST(SpreadsheetStructure, OdsRepeatedRowsAndCellsAreToldAsRanges) {
  // Rows 1 to 3 are one repeated row. In row 4 a million empty cells push "z" to column 1000001.
  // The 1048576 empty rows take numbers 5 to 1048580 without output, so the last row is 1048581.
  // There the blank first cell gives no line but takes column 1, while the covered cell gives
  // neither text nor a column, which leaves "one" in column 2.
  const StructuredDocument document = read_ods(ods(
      "<table:table table:name=\"Data\"><table:table-column table:number-columns-repeated=\"3\"/>"
      "<table:table-row table:number-rows-repeated=\"3\">" +
      cell("x", " table:number-columns-repeated=\"2\"") + cell("y") +
      "</table:table-row>"
      "<table:table-row><table:table-cell table:number-columns-repeated=\"1000000\"/>" +
      cell("z") +
      "</table:table-row>"
      "<table:table-row-group><table:table-row table:number-rows-repeated=\"1048576\">"
      "<table:table-cell table:number-columns-repeated=\"16384\"/></table:table-row></table:table-row-group>"
      "<table:table-row>" +
      cell(" ") + "<table:covered-table-cell><text:p>hidden</text:p></table:covered-table-cell>" +
      "<table:table-cell><text:p>one</text:p><text:p>two</text:p></table:table-cell>"
      "<table:table-cell><office:annotation><text:p>note</text:p></office:annotation><text:p>val</text:p>"
      "</table:table-cell></table:table-row>"
      "</table:table>"));
  EXPECT_EQ(document.units, (std::vector<StructuredUnit>{unit(1, "Data",
                                                               "R1-R3 C1-C2: x\n"
                                                               "R1-R3 C3: y\n"
                                                               "R4C1000001: z\n"
                                                               "R1048581C2: one\ntwo\n"
                                                               "R1048581C3: note\nval")}));
  EXPECT_EQ(section_titles(document), (std::vector<std::string>{"Data"}));
}

// A cell's paragraphs and its comment's stay apart as in a text document;
// the comment's author and date are no text of the cell.
TEST(SpreadsheetStructure, OdsCellParagraphsAndCommentsAreLinesApart) {
  // The comment stands before the cell's own paragraphs in the document and so comes first in the
  // text. Only the first line carries the reference R1C1. The span and the space element join into
  // one line, "creates a chart".
  const StructuredDocument document = read_ods(ods(
      "<table:table table:name=\"Notes\"><table:table-row><table:table-cell>"
      "<office:annotation><dc:creator>Ann Pilot</dc:creator><dc:date>2026-01-02T10:00:00</dc:date>"
      "<text:p>Checked by the harbour office</text:p></office:annotation>"
      "<text:p>Survey the channel and</text:p><text:p>creates <text:span>a</text:span><text:s/>chart</text:p>"
      "</table:table-cell></table:table-row></table:table>"));
  EXPECT_EQ(document.units,
            (std::vector<StructuredUnit>{unit(
                1, "Notes", "R1C1: Checked by the harbour office\nSurvey the channel and\ncreates a chart")}));
}

TEST(SpreadsheetStructure, OdsRepeatCountsFormTheReference) {
  // A count that is zero, empty, a bare sign, negative, followed by other characters or too large
  // for 64 bits is taken as 1. A leading plus and leading zeros are fine, so "+2" and "02" both
  // mean 2. A single row or column is written without a range, and R and C are joined when neither
  // repeats.
  const struct Case {
    std::optional<std::string> rows;
    std::optional<std::string> columns;
    const char* reference;
  } cases[] = {
      {std::nullopt, std::nullopt, "R1C1"},
      {"1", "1", "R1C1"},
      {"0", "0", "R1C1"},
      {"", "+", "R1C1"},
      {"-", "-3", "R1C1"},
      {"4x", "18446744073709551616", "R1C1"},
      {"+2", std::nullopt, "R1-R2 C1"},
      {std::nullopt, "3", "R1 C1-C3"},
      {"2", "02", "R1-R2 C1-C2"},
      {"18446744073709551615", "18446744073709551615", "R1-R18446744073709551615 C1-C18446744073709551615"},
  };
  // One table per case, each holding one cell in its first row.
  std::string tables;
  for (const Case& c : cases) {
    // No attribute and an empty attribute are different inputs, so the attribute is written only
    // when the case has a value, even an empty one.
    const std::string row_attribute = c.rows ? " table:number-rows-repeated=\"" + *c.rows + "\"" : "";
    const std::string column_attribute = c.columns ? " table:number-columns-repeated=\"" + *c.columns + "\"" : "";
    // The tables share the name "T", and each is still a unit of its own, so a name does not have
    // to be unique.
    tables += "<table:table table:name=\"T\"><table:table-row" + row_attribute + ">" + cell("v", column_attribute) +
              "</table:table-row></table:table>";
  }
  const StructuredDocument document = read_ods(ods(tables));
  ASSERT_EQ(document.units.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(document.units[i].body, std::string(cases[i].reference) + ": v");
  }
}

// Counts this large would never finish if a row or column were a step each.
TEST(SpreadsheetStructure, OdsCountersSaturateWithoutWorkPerRepeat) {
  // The empty cells cover columns 1 to 9223372036854775808, so "x" starts one later and its end is
  // held at 18446744073709551615, the largest 64-bit number. "y" would lie beyond that and is
  // reported in the same last column. Rows behave alike: "a" starts in row 2 and is cut off at the
  // limit, and "b" stays on it.
  const StructuredDocument document = read_ods(ods(
      "<table:table table:name=\"Huge\"><table:table-row>"
      "<table:table-cell table:number-columns-repeated=\"9223372036854775808\"/>" +
      cell("x", " table:number-columns-repeated=\"18446744073709551615\"") + cell("y") +
      "</table:table-row><table:table-row table:number-rows-repeated=\"18446744073709551615\">" + cell("a") +
      "</table:table-row><table:table-row>" + cell("b") + "</table:table-row></table:table>"));
  EXPECT_EQ(document.units, (std::vector<StructuredUnit>{unit(1, "Huge",
                                                               "R1 C9223372036854775809-C18446744073709551615: x\n"
                                                               "R1C18446744073709551615: y\n"
                                                               "R2-R18446744073709551615 C1: a\n"
                                                               "R18446744073709551615C1: b")}));
}

TEST(SpreadsheetStructure, OdsNestedAndUnnamedTablesAreSheetsOfTheirOwn) {
  // In the outer sheet the inner text shows twice, once as the text of the cell holding the table,
  // R1C2, and once as row 2. An empty name is kept as an empty title and its sheet gets no
  // section, while a table with no name attribute is called "Sheet 4" after its number. Rows
  // inside a header group count as usual.
  const StructuredDocument document = read_ods(ods(
      "<table:table table:name=\"Outer\"><table:table-row>" + cell("a") +
      "<table:table-cell><table:table table:name=\"Inner\"><table:table-row>" + cell("n") +
      "</table:table-row></table:table></table:table-cell></table:table-row></table:table>"
      "<table:table table:name=\"\"/>"
      "<table:table><table:table-header-rows><table:table-row>" +
      cell("q") + "</table:table-row></table:table-header-rows></table:table>"));
  // The inner table's rows are also rows of the outer one.
  EXPECT_EQ(document.units, (std::vector<StructuredUnit>{unit(1, "Outer", "R1C1: a\nR1C2: n\nR2C1: n"),
                                                          unit(2, "Inner", "R1C1: n"), unit(3, "", ""),
                                                          unit(4, "Sheet 4", "R1C1: q")}));
  EXPECT_EQ(section_titles(document), (std::vector<std::string>{"Outer", "Inner", "Sheet 4"}));
}

// Below 32 levels a table is text of the cell holding it: each table reads
// the rows of those inside it, so every level more costs every level above.
TEST(SpreadsheetStructure, OdsTablesNestedPastTheCapAreTextOfTheirCell) {
  std::string content;
  // Each level has a row of two cells, its own number and a cell holding the next level, so 34
  // levels go two past the cap.
  for (int level = 1; level <= 34; ++level) {
    content += "<table:table table:name=\"T" + std::to_string(level) + "\"><table:table-row>" +
               cell(std::to_string(level)) + "<table:table-cell>";
  }
  for (int level = 1; level <= 34; ++level) content += "</table:table-cell></table:table-row></table:table>";
  const StructuredDocument document = read_ods(ods(content));
  ASSERT_EQ(document.units.size(), 32u);
  EXPECT_EQ(document.units[0].title, "T1");
  // Its own row, then one row for each table inside it down to the cap; the
  // second cell of the row of level k holds the paragraphs of the levels
  // below it, a line each.
  EXPECT_EQ(std::count(document.units[0].body.begin(), document.units[0].body.end(), '\n'),
            2 * 32 - 1 + 32 * 33 / 2);
  // Levels 33 and 34 make no sheets and appear as two lines in the second cell of T32.
  EXPECT_EQ(document.units[31], unit(32, "T32", "R1C1: 32\nR1C2: 33\n34"));
  EXPECT_EQ(document.units[30], unit(31, "T31", "R1C1: 31\nR1C2: 32\n33\n34\nR2C1: 32\nR2C2: 33\n34"));
}

// Nesting 30,000 deep costs about what the same tables side by side cost.
TEST(SpreadsheetStructure, OdsTablesNestedThirtyThousandDeepReadInLinearTime) {
  // The count is far past the cap on nesting, so the cost of the levels that are only cell text
  // dominates.
  constexpr int kTables = 30'000;
  std::string side_by_side;
  for (int i = 0; i < kTables; ++i) {
    side_by_side += "<table:table table:name=\"T\"><table:table-row><table:table-cell><text:p>w</text:p>"
                    "</table:table-cell></table:table-row></table:table>";
  }
  const std::string flat = ods(side_by_side);
  const std::string deep = testing::nested_ods_content(kTables);
  // Equal sizes make the two timings comparable: what differs is the nesting and not the amount of
  // XML.
  ASSERT_EQ(flat.size(), deep.size());
  // The best of three of the thread's own processor time, so that a loaded
  // machine does not count.
  const auto timed = [](const std::string& content, std::size_t units) {
    auto best = std::chrono::nanoseconds::max();
    for (int attempt = 0; attempt < 3; ++attempt) {
      const auto start = platform::thread_cpu_time();
      // The time includes writing and opening the package, in both measurements alike.
      const StructuredDocument document = read_ods(content);
      best = std::min(best, platform::thread_cpu_time() - start);
      // Checked on each attempt, so a read that returned early could not pass for a fast one.
      EXPECT_EQ(document.units.size(), units);
    }
    return best;
  };
  // The flat document has 30,000 tables and is expected to stop at the limit on units, while the
  // deep one stops at 32 levels.
  const auto flat_time = timed(flat, kMaxStructuredUnits);
  const auto deep_time = timed(deep, 32);
  // Both times go into the test report, so a slow drift shows before the limit is hit.
  RecordProperty("flat_ms", std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(flat_time).count()));
  RecordProperty("deep_ms", std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(deep_time).count()));
  // The factor of 4 leaves room for noise. Work that grew with the square of the depth would pass
  // it many times over at 30,000 levels.
  EXPECT_LT(deep_time, 4 * flat_time) << "deep " << std::chrono::duration<double>(deep_time).count() << " s, flat "
                                      << std::chrono::duration<double>(flat_time).count() << " s";
}

TEST(SpreadsheetStructure, OdsTablesNestedThirtyThousandDeepReadWithinBoundedMemory) {
  tarvo::testing::TempDir folder;
  // A separate process keeps the memory of earlier tests out of the peak. It gets the folder to
  // work in, the scenario to run and a limit of 300 seconds.
  const auto run = tarvo::testing::run_child_program(TARVO_PACKAGE_PEAK_CHILD,
                                                         {folder.path().string(), "nested-ods"}, folder, 300s);
  ASSERT_TRUE(tarvo::testing::exited_cleanly(run)) << run.status << " " << run.output;
  // Exceptions are off, so broken output becomes a value that is not an object and fails the next
  // check with the output printed.
  const auto report = nlohmann::json::parse(run.output, nullptr, false);
  ASSERT_TRUE(report.is_object()) << run.output;
  EXPECT_EQ(report.value("outcome", ""), "extracted") << report;
  EXPECT_EQ(report.value("units", 0), 32) << report;
  // The bound is 64 MiB. A report without the field takes the largest 64-bit number and fails.
  EXPECT_LT(report.value("peak_growth_kib", ~std::uint64_t{0}), std::uint64_t{64} * 1024) << report;
}

// A hostile workbook read under a deadline stops at the first look at the
// clock after it has passed, in the walk over the document or in the walks
// over each table's rows, and its plain text is given up too rather than
// read from the package's parts. The clock is the test's: each look moves it on
// one millisecond, so the deadline says how many looks the reading may take.
TEST(SpreadsheetStructure, OdsWalkStopsAtTheExtractionDeadline) {
  tarvo::testing::TempDir dir;
  const fs::path path = dir.path() / "nested.ods";
  std::ofstream(path, std::ios::binary) << testing::nested_ods(30'000);
  using Clock = std::chrono::steady_clock;
  Clock::time_point now;
  int looks = 0;
  // The clock moves before it answers, so the first look reads 1 ms and look number n reads n ms.
  // Time passes only through looks, which makes the stopping point the same on each run.
  const DeadlineClock clock = [&] {
    ++looks;
    return now += 1ms;
  };
  // Clock and counter go back to zero before each run, so `looks` afterwards is the count of that
  // run alone. The deadline is set by a scope object and not passed to the reader, so it holds for
  // what is called while that object lives. Whether it was reached has to be asked before the
  // scope ends.
  const auto under_deadline = [&](int allowed_looks, const auto& read) {
    now = Clock::time_point();
    looks = 0;
    const ExtractionDeadlineScope deadline(Clock::time_point() + allowed_looks * 1ms, clock);
    auto result = read();
    return std::pair(std::move(result), deadline.reached());
  };

  // Read without a deadline first, as the result the others are compared with.
  const auto unbounded = extract_ods_units(path);
  ASSERT_TRUE(unbounded) << unbounded.error().message();
  ASSERT_EQ(unbounded->units.size(), 32u);
  // A deadline 2^30 looks away is never reached here. The run shows that a deadline by itself
  // changes nothing in the result, and it counts the looks a full read takes.
  const auto [in_time, reached_in_time] = under_deadline(1 << 30, [&] { return extract_ods_units(path); });
  ASSERT_TRUE(in_time);
  EXPECT_EQ(in_time->units, unbounded->units);
  EXPECT_FALSE(reached_in_time);
  // Copied at once, because the next run sets the counter back to zero.
  const int all_looks = looks;
  // Guards the cases below: with only a few looks in all, stopping after 3 and stopping one short
  // of the end would not be different places.
  ASSERT_GT(all_looks, 10);

  struct Case {
    const char* where;
    int allowed_looks;
  };
  // The first deadline falls near the start of the reading. The second lets all looks but the last
  // pass, so it falls at the very end of the work.
  const Case cases[] = {{"in the document walk", 3}, {"in the walks over the tables' rows", all_looks - 1}};
  for (const Case& test : cases) {
    SCOPED_TRACE(test.where);
    const auto [sheets, reached] = under_deadline(test.allowed_looks, [&] { return extract_ods_units(path); });
    ASSERT_FALSE(sheets);
    EXPECT_EQ(sheets.error().kind, ExtractionError::Kind::Deadline);
    EXPECT_EQ(sheets.error().message(), "extraction passed its deadline");
    EXPECT_TRUE(reached);
    // The reading stops at the look that reads the deadline itself: with 3 allowed, the third look
    // reads 3 ms and no fourth follows.
    EXPECT_EQ(looks, test.allowed_looks);
  }
  // The plain text of a file given up is its name alone, as of any file no
  // reader could read.
  const auto [text, reached] = under_deadline(3, [&] { return extract_document_text(path); });
  ASSERT_TRUE(text);
  EXPECT_EQ(text->text, "nested");
  EXPECT_TRUE(reached);

  // Outside the scope nothing bounds the reading any more.
  const auto after = extract_ods_units(path);
  // The scope has ended with each run, so the same file reads in full again.
  ASSERT_TRUE(after);
  EXPECT_EQ(after->units, unbounded->units);
}

// The workbook text a list of sheets gives, as extract_workbook_text puts
// it together: each title, then each line of the body as the text keeps it,
// until `limit` bytes.
std::string kept_text(const StructuredDocument& document, std::size_t limit) {
  // The limit is looked at before each line and never cuts one: the text may end past it by the
  // rest of that line. A title is added whole too, since the loop checks only lines of the body.
  std::string text;
  for (const StructuredUnit& sheet : document.units) {
    text += sheet.title + '\n';
    std::size_t start = 0;
    while (start < sheet.body.size() && text.size() < limit) {
      // The last line has no line end, and find then gives the largest size, which the minimum
      // turns into the end of the body.
      const std::size_t end = std::min(sheet.body.find('\n', start), sheet.body.size());
      // The body carries cell references that the kept text may treat differently, so each line
      // goes through the same function the text reader's lines do.
      text += std::string(workbook_text_of_line(std::string_view(sheet.body).substr(start, end - start))) + '\n';
      start = end + 1;
    }
    // Stops before the next title is added, so no sheet begins once the limit is reached.
    if (text.size() >= limit) break;
  }
  return text;
}

std::uint64_t body_bytes(const StructuredDocument& document) {
  std::uint64_t bytes = 0;
  // Only bodies are counted; titles and the line ends between sheets are left out.
  for (const StructuredUnit& unit : document.units) bytes += unit.body.size();
  return bytes;
}

// A read bounded by the kept text stops early and keeps exactly the text the
// whole read gives, wherever the limit falls: in a title, in a cell, in a
// cell of several lines (one of which looks like a reference), between
// sheets, in a sheet listed again, in an open-document cell holding a
// nested table.
TEST(SpreadsheetStructure, ReadsBoundedByTheKeptTextKeepTheSameText) {
  tarvo::testing::TempDir dir;
  // Writes the package anew on each call and always with both sheet parts, even when the listing
  // names only one.
  const auto xlsx = [&](const std::string& listing, const std::string& first, const std::string& second) {
    return write_package(
        dir, "bounded.xlsx",
        {{"xl/workbook.xml", "<workbook xmlns=\"x\" xmlns:r=\"r\"><sheets>" + listing + "</sheets></workbook>"},
         {"xl/_rels/workbook.xml.rels",
          "<Relationships><Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/>"
          "<Relationship Id=\"rId2\" Target=\"worksheets/sheet2.xml\"/></Relationships>"},
         {"xl/worksheets/sheet1.xml", worksheet(first)},
         {"xl/worksheets/sheet2.xml", worksheet(second)}});
  };
  const auto inline_cell = [](const std::string& reference, const std::string& text) {
    return "<c r=\"" + reference + "\" t=\"inlineStr\"><is><t>" + text + "</t></is></c>";
  };
  // The second name is 24 characters long, so that a limit can fall inside a later title as well
  // as inside the first.
  const std::string two_sheets =
      "<sheet name=\"Revenue\" r:id=\"rId1\"/><sheet name=\"A much longer sheet name\" r:id=\"rId2\"/>";
  const std::string cells = inline_cell("A1", "north") + inline_cell("B1", "south") + "<c r=\"C1\"><v>42</v></c>";
  const std::string many_lines = inline_cell("A1", "one\ntwo\nB2: three\nfour") + inline_cell("A2", "five");

  struct Case {
    std::string label;
    // A limit of zero means the whole read: the functions then call the reader without a limit,
    // which is a different thing from passing it zero.
    std::function<tl::expected<StructuredDocument, ExtractionError>(std::size_t)> read;
  };
  const std::vector<Case> cases = {
      {"two sheets of cells",
       [&](std::size_t limit) {
         const fs::path path = xlsx(two_sheets, cells, cells);
         return limit ? extract_xlsx_units(path, limit) : extract_xlsx_units(path);
       }},
      {"cells of several lines",
       [&](std::size_t limit) {
         const fs::path path = xlsx(two_sheets, many_lines, many_lines);
         return limit ? extract_xlsx_units(path, limit) : extract_xlsx_units(path);
       }},
      {"one sheet listed three times",
       [&](std::size_t limit) {
         // One part is listed by name, then without a name, then by the same name again, so three
         // units come from one sheet part.
         const fs::path path =
             xlsx("<sheet name=\"S\" r:id=\"rId1\"/><sheet r:id=\"rId1\"/><sheet name=\"S\" r:id=\"rId1\"/>",
                  cells, "");
         return limit ? extract_xlsx_units(path, limit) : extract_xlsx_units(path);
       }},
      {"nested open-document tables",
       [&](std::size_t limit) {
         const fs::path path = write_package(
             dir, "bounded.ods",
             {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet", false},
              {"content.xml", ods("<table:table table:name=\"Outer\"><table:table-row>" + cell("left") +
                                  "<table:table-cell><table:table table:name=\"Inner\"><table:table-row "
                                  "table:number-rows-repeated=\"2\">" +
                                  cell("deep") + cell("er") +
                                  "</table:table-row></table:table></table:table-cell></table:table-row>"
                                  "<table:table-row>" +
                                  cell("last") + "</table:table-row></table:table>")}});
         return limit ? extract_ods_units(path, limit) : extract_ods_units(path);
       }},
  };
  for (const Case& c : cases) {
    // The whole read is made once for each case and serves as the measure for all limits.
    const auto whole = c.read(0);
    ASSERT_TRUE(whole) << c.label << ": " << whole.error().message();
    // "Revenue" and its line end take 8 bytes, so 1 and 6 fall in the first title of the two-sheet
    // cases and 9 falls just after it. The larger limits move through cells and into later sheets.
    for (const std::size_t limit : {1, 6, 9, 14, 20, 27, 40, 60, 1000}) {
      SCOPED_TRACE(c.label + ", limit " + std::to_string(limit));
      const auto bounded = c.read(limit);
      ASSERT_TRUE(bounded) << bounded.error().message();
      // The bounded read may hold more than the limit asks for. What has to agree is the text
      // after both are cut by the same rule.
      EXPECT_EQ(kept_text(*bounded, limit), kept_text(*whole, limit));
      // Every case has more text than the smaller limits keep.
      if (kept_text(*whole, std::numeric_limits<std::size_t>::max()).size() < limit) {
        EXPECT_EQ(bounded->units, whole->units);
      } else if (limit <= 14) {
        // For the small limits the read must really have stopped early. The number of units is
        // added to the bytes so that leaving out a sheet with an empty body counts too. Between
        // the two ranges only the text is compared.
        EXPECT_LT(body_bytes(*bounded) + bounded->units.size(), body_bytes(*whole) + whole->units.size());
      }
    }
  }
}

TEST(SpreadsheetStructure, FailuresEndTheExtractionWithoutPartialSheets) {
  const std::string sheet = worksheet("<c r=\"A1\"><v>1</v></c>");
  const std::string rels = "<Relationships><Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/>"
                           "<Relationship Id=\"rId2\" Target=\"worksheets/sheet2.xml\"/></Relationships>";
  // Both sheets are listed, so the damaged second one is reached only after the first has been
  // read.
  const std::string listed =
      "<workbook xmlns:r=\"r\"><sheets><sheet name=\"A\" r:id=\"rId1\"/><sheet name=\"B\" r:id=\"rId2\"/>"
      "</sheets></workbook>";
  // A workbook part that is present but malformed ends the extraction, even though a good numbered
  // sheet lies beside it; numbered sheets are used when that part is absent. The byte 80 is a
  // continuation byte with nothing before it, so it is not valid UTF-8. An archive without any
  // sheet is a failure and not an empty document.
  const struct Case {
    const char* name;
    const char* file;
    std::optional<std::vector<ZipPart>> parts;  // nothing: not a ZIP archive
    // Compared as a prefix, since parse and zip messages go on with detail.
    const char* error_start;
  } cases[] = {
      {"xlsx workbook malformed", "a.xlsx",
       std::vector<ZipPart>{{"xl/workbook.xml", "<workbook><sheets>"},
                            {"xl/_rels/workbook.xml.rels", rels},
                            {"xl/worksheets/sheet1.xml", sheet}},
       "document parse error: "},
      {"xlsx second sheet malformed", "b.xlsx",
       std::vector<ZipPart>{{"xl/workbook.xml", listed},
                            {"xl/_rels/workbook.xml.rels", rels},
                            {"xl/worksheets/sheet1.xml", sheet},
                            {"xl/worksheets/sheet2.xml", "<worksheet><sheetData>"}},
       "document parse error: "},
      {"xlsx shared strings not UTF-8", "c.xlsx",
       std::vector<ZipPart>{{"xl/sharedStrings.xml", "<sst>\x80</sst>"}, {"xl/worksheets/sheet1.xml", sheet}},
       "stream did not contain valid UTF-8"},
      {"xlsx without sheets", "d.xlsx", std::vector<ZipPart>{{"xl/styles.xml", "<styleSheet/>"}},
       "document parse error: document has no readable content"},
      {"xlsx not an archive", "e.xlsx", std::nullopt, "zip error: "},
      {"ods without content", "f.ods", std::vector<ZipPart>{{"styles.xml", "<office:document-styles/>"}},
       "document parse error: ODS has no content.xml"},
      {"ods without tables", "g.ods", std::vector<ZipPart>{{"content.xml", ods("")}},
       "document parse error: document has no readable content"},
      {"ods content malformed", "h.ods", std::vector<ZipPart>{{"content.xml", "<office:document-content>"}},
       "document parse error: "},
  };
  tarvo::testing::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir / c.file;
    if (c.parts) {
      // Each row has its own file name, so the packages can share one folder.
      write_package(dir, c.file, *c.parts);
    } else {
      std::ofstream(path, std::ios::binary) << "not a zip archive";
    }
    // The extension picks the reader, so it must match the kind of package in the row.
    const auto document = path.extension() == ".ods" ? extract_ods_units(path) : extract_xlsx_units(path);
    ASSERT_FALSE(document);
    EXPECT_TRUE(document.error().message().starts_with(c.error_start)) << document.error().message();
  }

  // A missing file is told by its kind, Io, and not by a message.
  const auto missing = extract_ods_units(dir / "missing.ods");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ExtractionError::Kind::Io);
}

}  // namespace
}  // namespace tarvo::extract

namespace tarvo::extract {
namespace {

// A listing that names one part thousands of times, and one long shared
// string named by thousands of cells: each part is read once and the units
// stop at the document's budgets, with the units before them kept.
TEST(StructuredBudgets, RepeatedPartsAndLongRepeatedTextsStopAtTheBudgets) {
  tarvo::testing::TempDir dir;
  // One MiB of text. Written out for 3,000 cells it would come to nearly 3 GiB, so the body budget
  // has to stop the reading long before the last cell.
  const std::string long_text(std::size_t{1} << 20, 'w');
  std::string listing = "<workbook xmlns=\"x\" xmlns:r=\"r\"><sheets>";
  // Each entry names the same relationship, so 3,000 sheets lead to a single part.
  for (int i = 0; i < 3000; ++i) listing += "<sheet name=\"S\" r:id=\"rId1\"/>";
  listing += "</sheets></workbook>";
  const std::vector<ZipPart> workbook_rels = {
      {"xl/workbook.xml", listing},
      {"xl/_rels/workbook.xml.rels", "<Relationships><Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/>"
                                     "</Relationships>"}};
  std::string many_cells;
  // The references run from A1 to A3000 and all name shared string 0.
  for (int i = 0; i < 3000; ++i) many_cells += "<c r=\"A" + std::to_string(i + 1) + "\" t=\"s\"><v>0</v></c>";

  struct Case {
    std::string label;
    std::vector<ZipPart> parts;
  };
  std::vector<Case> cases;
  cases.push_back({"one sheet listed 3,000 times", workbook_rels});
  cases.back().parts.emplace_back("xl/worksheets/sheet1.xml", worksheet("<c r=\"A1\" t=\"s\"><v>0</v></c>"));
  // 64 KiB of text for each of 3,000 sheets would be 187.5 MiB. Here the budget is used up across
  // many units, while in the other case it is used up within one.
  cases.back().parts.emplace_back("xl/sharedStrings.xml", "<sst><si><t>" + std::string(64 << 10, 'x') + "</t></si></sst>");
  cases.push_back({"one long string named by 3,000 cells", workbook_rels});
  // Replaces the long listing with a single sheet. This relies on the workbook part being first in
  // workbook_rels.
  cases.back().parts[0] = {"xl/workbook.xml", "<workbook xmlns=\"x\" xmlns:r=\"r\"><sheets><sheet name=\"S\" "
                                              "r:id=\"rId1\"/></sheets></workbook>"};
  cases.back().parts.emplace_back("xl/worksheets/sheet1.xml", worksheet(many_cells));
  cases.back().parts.emplace_back("xl/sharedStrings.xml", "<sst><si><t>" + long_text + "</t></si></sst>");

  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto document = extract_xlsx_units(write_package(dir, "budget.xlsx", c.parts));
    ASSERT_TRUE(document) << document.error().message();
    // Running into a budget is not an error: the document comes back with what fitted, and there
    // must be at least one unit for the last check to look at.
    ASSERT_FALSE(document->units.empty());
    EXPECT_LE(document->units.size(), kMaxStructuredUnits);
    std::uint64_t bytes = 0;
    for (const StructuredUnit& unit : document->units) bytes += unit.body.size();
    EXPECT_LE(bytes, kMaxStructuredBodyBytes);
    // The lower bound shows that the reading stopped because of the budget and did not give up
    // early with little text.
    EXPECT_GT(bytes, kMaxStructuredBodyBytes / 2);
    EXPECT_TRUE(document->units.front().body.starts_with("A1: "));
  }
}

}  // namespace
}  // namespace tarvo::extract

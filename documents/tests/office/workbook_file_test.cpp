// The workbook file: the stored form of formulas, the limits a workbook is
// refused by, and what a written file holds, read back from its package and
// opened by LibreOffice.

#include "documents/office/dynamic_array_cells.hpp"
#include "documents/office/formula_text.hpp"
#include "documents/office/workbook_file.hpp"

#include "common/files/zip.hpp"
#include "platform/process/child_process.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <string>

namespace tarvo::documents {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Each row pairs an expression as given with the text that is stored. The leading = or the braces
// come off, and a known newer function gains its prefix when its upper-case name stands directly
// before the bracket.
TEST(FormulaText, FutureFunctionsGetTheirPrefix) {
  struct Case {
    const char* expression;
    const char* stored;
    bool dynamic;
  };
  // The unprefixed rows mark the edges of the match. CONCAT( inside a quoted string, a lower-case
  // name, a space before the bracket and the longer name X_XLOOKUP all stay as they are. An
  // expression that already holds _xlfn. is left whole, so the CONCAT after it gains no prefix
  // either, yet it still counts as dynamic.
  const Case cases[] = {
      {"=XLOOKUP(A2,B:B,C:C)", "_xlfn.XLOOKUP(A2,B:B,C:C)", true},
      {"=SORT(A2:A10)", "_xlfn._xlws.SORT(A2:A10)", true},
      {"=SORTBY(A2:A10,B2:B10)", "_xlfn.SORTBY(A2:A10,B2:B10)", true},
      {"=CONCAT(A1,B1)", "_xlfn.CONCAT(A1,B1)", false},
      {"=SUM(A1:A3)", "SUM(A1:A3)", false},
      {"=IF(A1,\"CONCAT(\",B1)", "IF(A1,\"CONCAT(\",B1)", false},
      {"=xlookup(A2,B:B,C:C)", "xlookup(A2,B:B,C:C)", false},
      {"=CONCAT (A1)", "CONCAT (A1)", false},
      {"=_xlfn.XLOOKUP(A2,B:B,C:C)+CONCAT(A1)", "_xlfn.XLOOKUP(A2,B:B,C:C)+CONCAT(A1)", true},
      {"=X_XLOOKUP(A1)", "X_XLOOKUP(A1)", false},
      {"{=SUM(A1:A3)}", "SUM(A1:A3)", false},
      {"=NORM.S.DIST(1,TRUE)", "_xlfn.NORM.S.DIST(1,TRUE)", false},
  };
  for (const Case& c : cases) {
    const FormulaText formula = prepare_formula_text(c.expression);
    EXPECT_EQ(formula.text, c.stored) << c.expression;
    EXPECT_EQ(formula.dynamic_array, c.dynamic) << c.expression;
  }
}

json text(const std::string& value) { return {{"type", "text"}, {"value", value}}; }
// The value is a double, so whole numbers such as the loop counters below also enter the JSON as
// floating point.
json number(double value) { return {{"type", "number"}, {"value", value}}; }

// A header and four quarters: "Quarter", "Sales" and the sum below.
json quarterly_sheet(const std::string& name) {
  json rows = json::array({json::array({text("Quarter"), text("Sales")})});
  // The sales are 10, 20, 30 and 40. They sit in zero-based rows 1 to 4, which a formula addresses
  // as B2:B5 and which add up to 100.
  for (int q = 1; q <= 4; ++q) rows.push_back(json::array({text("Q" + std::to_string(q)), number(q * 10.0)}));
  return {{"name", name}, {"rows", rows}};
}

// Rows and columns are zero-based and the last row is inclusive, so chart(1, 4) covers the four
// quarters and leaves out the header. By default column 0 gives the categories and column 1 the
// one series.
json chart(std::uint32_t first, std::uint32_t last, const std::string& kind = "column", json values = {1}) {
  return {{"kind", kind},           {"title", "Sales"}, {"categories_column", 0}, {"values_columns", values},
          {"first_row", first},     {"last_row", last}, {"anchor_row", 1},        {"anchor_column", 3}};
}

// Gives the text workbook_build refuses with, or an empty string when it builds. A workbook that
// can't even be read records a test failure first. The streamed error text is evaluated only when
// that expectation fails, so error() isn't called on a good spec.
std::string build_error(const json& workbook) {
  auto spec = deserialize_workbook_spec(workbook);
  EXPECT_TRUE(spec) << spec.error().text();
  if (!spec) return "";
  auto built = workbook_build(*spec);
  return built ? "" : built.error();
}

TEST(WorkbookFile, RefusesWorkbooksOutsideTheLimits) {
  json many = json::array();
  // 51 is one past the limit. The names S0 to S50 differ, so the count is the one thing wrong.
  for (int i = 0; i < 51; ++i) many.push_back(quarterly_sheet("S" + std::to_string(i)));
  json wide = json::array();
  for (int i = 0; i < 1001; ++i) wide.push_back(number(i));
  json sheet = quarterly_sheet("Data");
  // Copies the valid sheet and replaces one member, so that a refusal can be traced to that member
  // alone. The captured sheet stays unchanged for the next case.
  auto with = [&](const char* member, json value) {
    json changed = sheet;
    changed[member] = std::move(value);
    return json{{"sheets", {changed}}};
  };
  // Swaps the cell in zero-based row 1, column 1, the 10 beside Q1, for the cell under test.
  auto with_cell = [&](json cell) {
    json changed = sheet;
    changed["rows"][1][1] = std::move(cell);
    return json{{"sheets", {changed}}};
  };
  struct Case {
    const char* name;
    json workbook;
    std::string error;
  };
  // Most rows step just past one limit. 2.5 is below the smallest width of 3, three widths are too
  // many for two columns, and rows 2 to 5 overrun a sheet whose last zero-based row is 4. The kind
  // "Pie" shows that chart kinds are case-sensitive.
  const Case cases[] = {
      {"no sheets", {{"sheets", json::array()}}, "workbook needs 1..50 sheets"},
      {"51 sheets", {{"sheets", many}}, "workbook needs 1..50 sheets"},
      {"1001 cells", with("rows", {wide}), "sheet needs 1..100000 rows and at most 1000 columns"},
      {"empty rows", with("rows", {json::array(), json::array()}), "sheet has no cells"},
      {"21 charts", with("charts", json(std::vector<json>(21, chart(1, 4)))), "at most 20 charts per sheet"},
      {"a space before =", with_cell({{"type", "formula"}, {"expression", " =SUM(B2:B5)"}}),
       "formula expression must begin with ="},
      {"= alone", with_cell({{"type", "formula"}, {"expression", "="}}), "formula expression must begin with ="},
      {"widths [12, 2.5]", with("column_widths", {12, 2.5}),
       "column_widths need 3..100 character widths within existing columns"},
      {"a width past the columns", with("column_widths", {12, 12, 12}),
       "column_widths need 3..100 character widths within existing columns"},
      {"chart rows 2..=5 of 5", with("charts", {chart(2, 5)}),
       "Sheet Data: chart ranges use ZERO-BASED rows/columns, inclusive. first_row/last_row must be within 1..=4 "
       "(Excel rows 2..=5); category/value columns must be 0..=1. Received rows 2..=5, category 0, values [1]. "
       "Exclude the header; four data rows after one header use first_row:1,last_row:4, not 2..5. No file was "
       "written."},
      {"a pie of two series", with("charts", {chart(1, 4, "pie", {1, 1})}),
       "chart kind must be line, bar, column or single-series pie"},
      {"Pie", with("charts", {chart(1, 4, "Pie")}), "chart kind must be line, bar, column or single-series pie"},
  };
  for (const Case& c : cases) EXPECT_EQ(build_error(c.workbook), c.error) << c.name;
  // Sheet names that differ only in case count as duplicates. These two checks ask for some
  // refusal and leave its wording open.
  EXPECT_NE(build_error({{"sheets", {quarterly_sheet("Sales"), quarterly_sheet("sales")}}}), "");
  EXPECT_NE(build_error({{"sheets", {quarterly_sheet("a/b")}}}), "");
}

// An archive that won't open, a missing entry and a failed read all give an empty string. A search
// in it finds nothing, so the caller's expectation fails without a separate check here.
std::string entry(const fs::path& file, const std::string& name) {
  auto package = common::ZipArchive::open_file(file);
  if (!package) return "";
  auto index = package->find(name);
  if (!index) return "";
  return package->read_entry(*index, 1 << 24).value_or("");
}

TEST(DynamicArrayCells, OnlyMarkedFormulaCellsLoseTheirCachedZero) {
  struct Case {
    const char* sheet;
    const char* patched;
  };
  // A cell is patched when it carries cm, has no t attribute and caches exactly 0. It then becomes
  // a string cell with an empty result. The self-closing cell must not reach into its neighbour
  // and blank that one's zero, and <cols> and <col> must not pass for cells although they start
  // with the same letters.
  const Case cases[] = {
      {"<c r=\"B1\" cm=\"1\"><f t=\"array\" ref=\"B1\">X()</f><v>0</v></c>",
       "<c r=\"B1\" cm=\"1\" t=\"str\"><f t=\"array\" ref=\"B1\">X()</f><v></v></c>"},
      {"<c r=\"B1\" s=\"2\" cm=\"1\"><f t=\"array\" ref=\"B1\">X()</f><v>0</v></c><c r=\"C1\"><v>0</v></c>",
       "<c r=\"B1\" s=\"2\" cm=\"1\" t=\"str\"><f t=\"array\" ref=\"B1\">X()</f><v></v></c><c r=\"C1\"><v>0</v></c>"},
      {"<c r=\"A1\"><v>0</v></c>", "<c r=\"A1\"><v>0</v></c>"},
      {"<c r=\"A1\" cm=\"1\" t=\"n\"><f>X()</f><v>0</v></c>", "<c r=\"A1\" cm=\"1\" t=\"n\"><f>X()</f><v>0</v></c>"},
      {"<c r=\"A1\" cm=\"1\"><f>X()</f><v>3</v></c>", "<c r=\"A1\" cm=\"1\"><f>X()</f><v>3</v></c>"},
      {"<c r=\"A1\" cm=\"1\"/><c r=\"A2\"><v>0</v></c>", "<c r=\"A1\" cm=\"1\"/><c r=\"A2\"><v>0</v></c>"},
      {"<cols><col min=\"1\"/></cols>", "<cols><col min=\"1\"/></cols>"},
  };
  for (const Case& c : cases) EXPECT_EQ(empty_dynamic_array_results_of_sheet(c.sheet), c.patched) << c.sheet;
}

TEST(WorkbookFile, WritesTheSheetsLayoutAndChartsAndLibreOfficeReadsThem) {
  json sheet = quarterly_sheet("Data");
  // This and the next four lines add a third column, C1 to C5, with one kind of content per row.
  // The ranges checked later depend on these positions.
  sheet["rows"][0].push_back(text("Lookup"));
  sheet["rows"][1].push_back({{"type", "formula"}, {"expression", "=SUM(B2:B5)"}, {"format", "0.0"}});
  sheet["rows"][2].push_back({{"type", "formula"}, {"expression", "=XLOOKUP(A2,A2:A5,B2:B5)"}});
  sheet["rows"][3].push_back({{"type", "boolean"}, {"value", true}});
  sheet["rows"][4].push_back(text("=not a formula"));
  // One width for three columns is accepted, since the list may be shorter than the row.
  sheet["column_widths"] = {12};
  sheet["charts"] = {chart(1, 4, "line")};
  auto spec = deserialize_workbook_spec({{"sheets", {sheet}}});
  ASSERT_TRUE(spec) << spec.error().text();
  testing::TempDir dir;
  // Neither new nor folder exists yet, so the save has to create the parent directories itself.
  const fs::path destination = dir / "new/folder/Report.xlsx";
  auto bytes = save_xlsx_file(destination, *spec);
  ASSERT_TRUE(bytes) << bytes.error();
  // On success the save returns the size of the file it wrote.
  EXPECT_EQ(*bytes, fs::file_size(destination));

  const std::string xml = entry(destination, "xl/worksheets/sheet1.xml");
  // The cached result is empty, so the 100 read back from LibreOffice further down has to be
  // calculated and can't be a stored number.
  EXPECT_NE(xml.find("<f>SUM(B2:B5)</f><v></v>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<c r=\"C3\" cm=\"1\" t=\"str\"><f t=\"array\" ref=\"C3\">_xlfn.XLOOKUP(A2,A2:A5,B2:B5)</f><v></v></c>"),
            std::string::npos)
      << "a dynamic-array formula keeps its mark and, like every formula, an empty cached result: " << xml;
  EXPECT_NE(entry(destination, "xl/metadata.xml").find("XLDAPR"), std::string::npos) << "the mark's metadata part";
  // The split after row 1 keeps the header in view while the rows from A2 down scroll.
  EXPECT_NE(xml.find("<pane ySplit=\"1\" topLeftCell=\"A2\" activePane=\"bottomLeft\" state=\"frozen\"/>"),
            std::string::npos);
  // The filter spans the used range: five rows, and three columns once Lookup was added.
  EXPECT_NE(xml.find("<autoFilter ref=\"A1:C5\"/>"), std::string::npos);
  EXPECT_NE(xml.find("orientation=\"landscape\""), std::string::npos);
  // The stored width includes cell padding. With digits 7 pixels wide and 5 pixels of padding, (12
  // * 7 + 5) / 7 is about 12.714, which cut down to a whole 1/256 gives 12.7109375.
  EXPECT_NE(xml.find("<col min=\"1\" max=\"1\" width=\"12.7109375\""), std::string::npos);
  EXPECT_NE(entry(destination, "xl/charts/chart1.xml").find("<c:lineChart>"), std::string::npos);
  EXPECT_NE(entry(destination, "xl/workbook.xml").find("Data!$1:$1"), std::string::npos);
  EXPECT_NE(entry(destination, "xl/styles.xml").find("FFEEF1F4"), std::string::npos);

  // LibreOffice opens it and computes the sum.
  const fs::path profile = dir / "profile";
  // A profile inside the temporary directory keeps this run apart from the user's own LibreOffice
  // settings and from an instance that may already be open. The CSV lands beside it under the
  // workbook's base name.
  auto run = platform::run_child_process(
      {"/usr/bin/soffice",
       {"-env:UserInstallation=file://" + profile.string(), "--headless", "--convert-to", "csv", "--outdir",
        dir.path().string(), destination.string()},
       platform::child_environment({}),
       120s});
  // If the process never ran there is no stderr to show, so the message falls back to the run's
  // own error.
  ASSERT_TRUE(run && run->succeeded()) << (run ? run->stderr_bytes : run.error());
  std::ifstream csv(dir / "Report.csv");
  std::string header, first;
  std::getline(csv, header);
  std::getline(csv, first);
  EXPECT_EQ(header, "Quarter,Sales,Lookup");
  // The last field is B2:B5 added up: 10 + 20 + 30 + 40.
  EXPECT_EQ(first, "Q1,10,100");
}

}  // namespace
}  // namespace tarvo::documents

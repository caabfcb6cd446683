// Every document writer fed text with each character XML 1.0 cannot hold,
// in body text, titles, notes, alternative texts and cells: each file it
// writes must load in LibreOffice and in strict XML and Python readers, and
// the writer must say what became of those characters.

#include "documents/writers/document_file_writer.hpp"

#include "common/files/zip.hpp"
#include "documents/office/workbook_file.hpp"
#include "documents/office/workbook_spec.hpp"
#include "documents/presentation/model/deck.hpp"
#include "documents/presentation/model/deck_file.hpp"
#include "documents/tests/images/image_fixtures.hpp"
#include "documents/tests/presentation/model/libreoffice_run.hpp"
#include "platform/process/child_process.hpp"
#include "tests/support/file_text.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

namespace tarvo::documents {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// U+0000 to U+0008, U+000B, U+000C and U+000E to U+001F.
std::string unfit_characters() {
  std::string out;
  // Tab, line feed and carriage return are the control characters below U+0020 that XML 1.0
  // allows. U+0000 is among those kept, so the result must be handled as a std::string with its
  // length, not as a C string.
  for (char c = 0; c < 0x20; ++c)
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  return out;
}

// "word" with every unfit character inside it.
std::string marked(const std::string& word) { return word.substr(0, 1) + unfit_characters() + word.substr(1); }

// 32 control characters less the three allowed ones. It must agree with unfit_characters(), as
// every count expected below is a multiple of it.
constexpr std::size_t kUnfitCount = 29;

// One file made by write_document_file, with the report that the writer gave about the characters
// it could not hold.
struct Written {
  fs::path file;
  std::string note;
};

// Puts a marked word in each kind of text a deck holds: title, notes, text box, alternative text,
// table cells, and the chart's title, category and series name.
json deck_argument(const fs::path& picture) {
  const json chart = {{"kind", "column"},
                      {"title", marked("Revenue")},
                      {"categories", json::array({marked("North"), "South"})},
                      {"series", json::array({{{"name", marked("Sales")}, {"values", json::array({1.5, 2})}}})}};
  const json words = {{"type", "text"}, {"x", 40}, {"y", 40}, {"width", 600}, {"height", 60},
                      {"text", marked("Quarterly")}};
  const json photo = {{"type", "image"}, {"x", 40}, {"y", 150}, {"width", 300}, {"height", 200},
                      {"path", picture.string()}, {"alt", marked("A photo")}};
  // The rows are spelled with json::array because a braced list of pairs that each start with a
  // string becomes a JSON object: the two rows would turn into one object with the region names as
  // keys.
  const json table = {{"type", "table"}, {"x", 40}, {"y", 150}, {"width", 600}, {"height", 120},
                      {"rows", json::array({json::array({marked("Region"), "Sales"}),
                                            json::array({marked("North"), "12"})})}};
  const json plot = {{"type", "chart"}, {"x", 400}, {"y", 300}, {"width", 480}, {"height", 200}, {"chart", chart}};
  json first = {{"notes", marked("Speaker notes")}, {"elements", json::array({words, photo})}};
  json second = {{"elements", json::array({table, plot})}};
  return {{"title", marked("Results")}, {"slides", json::array({first, second})}};
}

// Has four marked words that meet two fates: the two in cells can be kept as escapes, while the
// sheet name and the chart title lose the characters. The chart's rows and columns count from
// zero, so rows 1 and 2 are the data below the header.
json workbook_argument() {
  const auto text = [](const std::string& value) { return json{{"type", "text"}, {"value", value}}; };
  const auto number = [](double value) { return json{{"type", "number"}, {"value", value}}; };
  const json chart = {{"kind", "column"},      {"title", marked("Revenue")},   {"categories_column", 0},
                      {"values_columns", json::array({1})}, {"first_row", 1}, {"last_row", 2},
                      {"anchor_row", 4},        {"anchor_column", 0}};
  const json rows = json::array({json::array({text(marked("Region")), text("Sales")}),
                                 json::array({text(marked("North")), number(12)}),
                                 json::array({text("South"), number(9)})});
  const json sheet = {{"name", marked("Budget")}, {"rows", rows}, {"charts", json::array({chart})}};
  return {{"sheets", json::array({sheet})}};
}

class XmlCharacters : public ::testing::Test {
 protected:
  // The DOCX text and the deck both refer to this picture, so it must exist before any writer
  // runs.
  void SetUp() override {
    std::ofstream(dir / "pic.png", std::ios::binary) << testing::write_solid_png(40, 30, 0x3366CCFF);
  }

  // A failed ASSERT leaves only this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
  // stop the test as well. Only files written through here end up in the list whose notes are
  // checked.
  void write_through_the_writer(const std::string& name, const std::string& text) {
    auto written = write_document_file(dir / name, text, roots);
    ASSERT_TRUE(written) << name << ": " << written.error();
    files.push_back({dir / name, written->unsupported_characters});
  }

  // Must stay declared before roots, which is initialized from its path.
  tarvo::testing::TempDir dir;
  std::vector<std::string> roots{dir.path().string()};
  std::vector<Written> files;
};

// Runs one program to its end; its standard output.
std::string run(const std::string& program, std::vector<std::string> arguments,
                std::vector<platform::EnvironmentChange> environment = {}) {
  // The time limit of 300 seconds has to cover one LibreOffice run over all the packages.
  auto ran =
      platform::run_child_process({program, std::move(arguments), platform::child_environment(environment), 300s});
  EXPECT_TRUE(ran && ran->succeeded()) << program << ": "
                                       << (ran ? ran->stderr_bytes + ran->stdout_bytes : ran.error());
  // Both streams are joined, so a search for an error text finds it whichever one the program
  // used.
  return ran ? ran->stdout_bytes + ran->stderr_bytes : std::string();
}

// Strict readers over every file: Python's expat over every XML part, and
// python-docx or openpyxl over the whole document; "ok" per file.
constexpr std::string_view kPythonReaders = R"(
import sys, zipfile, xml.dom.minidom
import docx, openpyxl
for path in sys.argv[1:]:
    with zipfile.ZipFile(path) as package:
        for name in package.namelist():
            if name.endswith('.xml') or name.endswith('.rels'):
                try:
                    xml.dom.minidom.parseString(package.read(name))
                except Exception as e:
                    print(path, name, 'not well-formed:', e)
                    continue
    if path.endswith('.docx'):
        docx.Document(path)
    if path.endswith('.xlsx'):
        openpyxl.load_workbook(path)
    print(path, 'ok')
)";

TEST_F(XmlCharacters, EveryWriterMakesFilesThatOpenAndSaysWhatItLeftOut) {
  // Two marked words, used by both the DOCX and the XLSX file.
  const std::string table = "| " + marked("Region") + " | Sales |\n|---|---|\n| " + marked("North") + " | 12 |\n";
  // Six marked words: the title, the body, the list item, two table cells and the alternative
  // text.
  ASSERT_NO_FATAL_FAILURE(write_through_the_writer(
      "report.docx", "# " + marked("Title") + "\n\n" + marked("Body") + " text.\n\n- " + marked("item") + "\n\n" +
                         table + "\n![" + marked("alt") + "](pic.png)\n"));
  ASSERT_NO_FATAL_FAILURE(write_through_the_writer("cells.xlsx", table));
  ASSERT_NO_FATAL_FAILURE(
      write_through_the_writer("outline.pptx", "# " + marked("Deck") + "\n- " + marked("point") + "\n"));
  ASSERT_NO_FATAL_FAILURE(write_through_the_writer("report.pdf", "# " + marked("Title") + "\n\n" + marked("Body")));

  auto deck = deserialize_presentation_slides(deck_argument(dir / "pic.png"));
  ASSERT_TRUE(deck) << deck.error();
  auto deck_bytes = save_pptx_file(dir / "deck.pptx", *deck);
  ASSERT_TRUE(deck_bytes) << deck_bytes.error();

  auto workbook = deserialize_workbook_spec(workbook_argument());
  ASSERT_TRUE(workbook) << workbook.error().text();
  ASSERT_TRUE(save_xlsx_file(dir / "workbook.xlsx", *workbook));
  const WorkbookUnfitText workbook_unfit = workbook_unfit_text(*workbook);

  // what each writer reports
  const std::string names = "U+0000, U+0001";
  for (const Written& written : files) {
    SCOPED_TRACE(written.file.filename().string());
    // the DOCX holds six marked words, the others two
    const std::size_t characters = written.file.extension() == ".docx" ? 6 : 2;
    // For the DOCX this is 6 * 29 = 174 characters, for the others 2 * 29 = 58. The names are
    // listed from U+0000 on, and only their beginning is compared.
    EXPECT_TRUE(written.note.starts_with(std::to_string(characters * kUnfitCount) + " characters that XML documents "
                                         "cannot hold (" + names))
        << written.note;
    const bool cells = written.file.extension() == ".xlsx";
    // A workbook made from a text has marked words in cells alone, so its note speaks of escapes
    // and not of dropped characters.
    EXPECT_TRUE(written.note.ends_with(cells ? "were kept in text cells as _xHHHH_ escapes" : "were dropped"))
        << written.note;
  }
  // 58 each: the cells Region and North are escaped, the chart title and the sheet name are
  // stripped. Both dropped words hold the same characters, so the distinct ones stay at 29.
  EXPECT_EQ(workbook_unfit.escaped.count, 2 * kUnfitCount);
  EXPECT_EQ(workbook_unfit.dropped.count, 2 * kUnfitCount);
  EXPECT_EQ(workbook_unfit.dropped.distinct.size(), kUnfitCount);

  std::vector<std::string> packages;
  // A PDF is no ZIP package, so the readers below cannot take it. It gets a check of its own at
  // the end.
  for (const Written& written : files)
    if (written.file.extension() != ".pdf") packages.push_back(written.file.string());
  packages.push_back((dir / "deck.pptx").string());
  packages.push_back((dir / "workbook.xlsx").string());

  // the text cells keep the characters in the format's escaped form
  auto cells = common::ZipArchive::open_file(dir / "workbook.xlsx");
  ASSERT_TRUE(cells);
  const auto strings = cells->find("xl/sharedStrings.xml");
  ASSERT_TRUE(strings);
  // The unfit characters stand after the first letter of Region, and each becomes one _xHHHH_
  // group, which is why two underscores meet between groups.
  EXPECT_NE(cells->read_entry(*strings, 1 << 20).value_or("").find("R_x0000__x0001__x0002_"), std::string::npos);

  // With -c, Python puts "-c" itself in sys.argv[0], so the script's argv[1:] is exactly the
  // packages.
  std::vector<std::string> python{"-c", std::string(kPythonReaders)};
  python.insert(python.end(), packages.begin(), packages.end());
  const std::string read = run("/usr/bin/python3", python);
  for (const std::string& package : packages) EXPECT_NE(read.find(package + " ok"), std::string::npos) << read;
  // Needed beside the "ok" check: the script reports a malformed part and goes on, so the same
  // package can still print "ok" at its end.
  EXPECT_EQ(read.find("not well-formed"), std::string::npos) << read;

  // A profile inside the test's folder keeps the run apart from the user's settings and from a
  // LibreOffice that is already open.
  std::vector<std::string> convert{"-env:UserInstallation=file://" + (dir / "profile").string(), "--headless",
                                   "--convert-to", "pdf", "--outdir", (dir / "pdf").string()};
  convert.insert(convert.end(), packages.begin(), packages.end());
  const std::string converted = run("/usr/bin/soffice", convert, {{"HOME", dir.path().string()}});
  EXPECT_EQ(converted.find("Error"), std::string::npos) << converted;
  for (const std::string& package : packages) {
    // The converted file keeps the package's stem, so the stems must differ from each other. The
    // separate pdf folder keeps the conversion of report.docx away from the report.pdf written
    // above.
    const fs::path pdf = dir / "pdf" / fs::path(package).filename().replace_extension(".pdf");
    EXPECT_TRUE(fs::is_regular_file(pdf) && fs::file_size(pdf) > 0) << pdf << "\n" << converted;
  }
  EXPECT_TRUE(fs::file_size(dir / "report.pdf") > 0);
}

// Text typed as "_x000D_" is text: both workbook writers keep its
// underscore escaped, so LibreOffice shows the seven characters, not a
// carriage return.
TEST_F(XmlCharacters, TypedEscapeShapesStayTextInEveryWorkbook) {
  const std::vector<std::string> roots = {dir.path().string()};
  // The same cell goes through both routes to a workbook: this one from a Markdown table, the next
  // from a workbook spec.
  ASSERT_TRUE(write_document_file(dir / "typed.xlsx", "| Note |\n|---|\n| a_x000D_b |\n", roots));
  auto workbook = deserialize_workbook_spec(
      {{"sheets", {{{"name", "S"}, {"rows", {{{{"type", "text"}, {"value", "Note"}}}, {{{"type", "text"}, {"value", "a_x000D_b"}}}}}}}}});
  ASSERT_TRUE(workbook) << workbook.error().text();
  ASSERT_TRUE(save_xlsx_file(dir / "spec.xlsx", *workbook));
  fs::create_directories(dir / "csv");
  for (const char* name : {"typed", "spec"}) {
    SCOPED_TRACE(name);
    ASSERT_NO_FATAL_FAILURE(testing::convert(dir / (std::string(name) + ".xlsx"), "csv", dir / "csv", dir / "profile"));
    // Had the underscore not been escaped, LibreOffice would read _x000D_ as a carriage return and
    // the second row would differ.
    EXPECT_EQ(tarvo::testing::read_file(dir / "csv" / (std::string(name) + ".csv")), "Note\na_x000D_b\n");
  }
}

}  // namespace
}  // namespace tarvo::documents

// The readers against outside tools on the corpus of real exports: the
// structured reader of each file finds the words LibreOffice, pdftotext or
// the e-book's own XHTML hold, and adds few they lack; an e-book's plain
// body holds its chapters within the text limit.

#include "extract/document_text.hpp"
#include "extract/structured/structured_document.hpp"
#include "extract/packages/spreadsheet_structure.hpp"
#include "extract/tests/corpus/document_corpus.hpp"
#include "extract/tests/shown_cells.hpp"
#include "platform/process/child_process.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tarvo::extract {
namespace {

using testing::CorpusFile;
using testing::WordAgreement;
using testing::word_agreement;

// Made once for the test program: LibreOffice takes some seconds per file.
// A tool that does not run fails the test that asked.
const std::vector<CorpusFile>& document_corpus() {
  static const tarvo::testing::TempDir root;
  static const auto corpus = testing::make_document_corpus(root.path());
  if (!corpus) {
    ADD_FAILURE() << corpus.error();
    static const std::vector<CorpusFile> none;
    return none;
  }
  return *corpus;
}

constexpr double kMinStructuredAgreement = 0.97;
constexpr double kMinEbookBodyRecall = 0.95;

// The words a person reads in the units: a sheet's lines without the cell
// reference the reader puts before each value.
std::string unit_text(const StructuredDocument& document) {
  std::string text;
  for (const StructuredUnit& unit : document.units) {
    if (document.unit_kind != "sheet") {
      text += unit.body + "\n";
      continue;
    }
    std::size_t start = 0;
    while (start <= unit.body.size()) {
      const std::size_t end = std::min(unit.body.find('\n', start), unit.body.size());
      const std::string_view line = std::string_view(unit.body).substr(start, end - start);
      const std::size_t colon = line.find(": ");
      text += std::string(colon == std::string_view::npos ? line : line.substr(colon + 2)) + "\n";
      start = end + 1;
    }
  }
  return text;
}

std::string describe(const CorpusFile& file, const WordAgreement& agreement) {
  return file.path.filename().string() + " against " + file.tool + ": recall " + std::to_string(agreement.recall) +
         " of " + std::to_string(agreement.reference_words) + " words, precision " +
         std::to_string(agreement.precision) + " of " + std::to_string(agreement.our_words) +
         "\n  missing:" + agreement.missing + "\n  extra:" + agreement.extra;
}

TEST(ExtractionCorpus, StructuredReadersAgreeWithTheOutsideTools) {
  const auto& corpus = document_corpus();
  ASSERT_EQ(corpus.size(), 10u);
  for (const CorpusFile& file : corpus) {
    SCOPED_TRACE(file.path.filename().string());
    ASSERT_FALSE(file.reference.empty()) << file.tool << " read nothing";
    const auto document = extract_structured_units(file.path);
    ASSERT_TRUE(document) << document.error().message();
    const WordAgreement agreement = word_agreement(unit_text(*document), file.reference);
    EXPECT_GE(agreement.recall, kMinStructuredAgreement) << describe(file, agreement);
    EXPECT_GE(agreement.precision, kMinStructuredAgreement) << describe(file, agreement);
  }
}

TEST(ExtractionCorpus, BothExportsOfTheDeckKeepItsSpeakerNotes) {
  std::size_t decks = 0;
  for (const CorpusFile& file : document_corpus()) {
    if (file.path.extension() != ".pptx" && file.path.extension() != ".odp") continue;
    SCOPED_TRACE(file.path.filename().string());
    ++decks;
    const auto document = extract_structured_units(file.path);
    ASSERT_TRUE(document) << document.error().message();
    ASSERT_FALSE(document->units.empty());
    EXPECT_NE(document->units.front().body.find("Speaker reminder"), std::string::npos)
        << document->units.front().body;
  }
  EXPECT_EQ(decks, 2u);
}

TEST(ExtractionCorpus, EbookPlainBodiesHoldTheirChapters) {
  std::size_t books = 0;
  for (const CorpusFile& file : document_corpus()) {
    if (file.path.extension() != ".epub") continue;
    SCOPED_TRACE(file.path.filename().string());
    ++books;
    const auto extracted = extract_document_text(file.path);
    ASSERT_TRUE(extracted) << extracted.error().message();
    EXPECT_LE(extracted->text.size(), kMaxExtractedText);
    const WordAgreement agreement = word_agreement(extracted->text, file.reference);
    EXPECT_GE(agreement.recall, kMinEbookBodyRecall) << describe(file, agreement);
  }
  EXPECT_EQ(books, 2u);
}

// One CSV line's first field, its quotes taken off.
std::string first_csv_field(const std::string& line) {
  if (line.empty() || line.front() != '"') return line.substr(0, line.find(','));
  std::string field;
  for (std::size_t i = 1; i < line.size(); ++i) {
    if (line[i] == '"' && i + 1 < line.size() && line[i + 1] == '"') {
      field.push_back('"');
      ++i;
    } else if (line[i] == '"') {
      break;
    } else {
      field.push_back(line[i]);
    }
  }
  return field;
}

// The workbook of AM/PM times and scientific numbers, exported by
// LibreOffice as the cells show: each cell reads as LibreOffice shows it.
TEST(ExtractionCorpus, WorkbookCellsReadAsLibreOfficeShowsThem) {
  const tarvo::testing::TempDir dir;
  const auto workbook = testing::write_package(dir, "shown.xlsx", testing::shown_cells_workbook());
  const testing::OutsideTool tool = testing::outside_tool(workbook, dir.path());
  auto run = platform::run_child_process({tool.program, tool.arguments, tool.environment, std::chrono::seconds(180)});
  ASSERT_TRUE(run) << run.error();
  ASSERT_TRUE(run->succeeded()) << run->stderr_bytes;
  std::ifstream csv(dir / "out" / "shown.csv");
  ASSERT_TRUE(csv) << "LibreOffice wrote no CSV";
  std::vector<std::string> shown;
  for (std::string line; std::getline(csv, line);) shown.push_back(first_csv_field(line));

  const auto document = extract_xlsx_units(workbook);
  ASSERT_TRUE(document) << document.error().message();
  ASSERT_EQ(document->units.size(), 1u);
  std::vector<std::string> ours;
  std::istringstream lines(document->units[0].body);
  for (std::string line; std::getline(lines, line);) ours.push_back(line.substr(line.find(": ") + 2));
  ASSERT_EQ(shown.size(), std::size(testing::kShownCells));
  ASSERT_EQ(ours.size(), shown.size());
  for (std::size_t i = 0; i < shown.size(); ++i) {
    SCOPED_TRACE(testing::kShownCells[i].code + " of " + testing::kShownCells[i].value);
    EXPECT_EQ(ours[i], shown[i]);
    EXPECT_EQ(shown[i], testing::kShownCells[i].shown);
  }
}

}  // namespace
}  // namespace tarvo::extract

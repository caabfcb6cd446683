// A whole chat turn against the stand-in backend in which the scripted model
// converts a workbook to text, a Markdown report to HTML and to Word, and that
// Word document to Markdown and to text; LibreOffice then opens each result
// and finds what the source shows: the sheet's cells as shown, one by one;
// the report's heading, table and line break; a nested list and bold.

#include "assistant/tests/chat/project_turn_test.hpp"
#include "assistant/tests/scripted_rounds.hpp"
#include "common/files/zip.hpp"
#include "extract/tests/zip_builder.hpp"
#include "documents/office/workbook_file.hpp"
#include "documents/office/workbook_spec.hpp"
#include "documents/runtime/runtime_locator.hpp"
#include "documents/tests/presentation/model/libreoffice_run.hpp"
#include "documents/writers/markdown_tree.hpp"
#include "tests/support/file_text.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tarvo::assistant {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::function_call_output_text;

constexpr std::string_view kReport =
    "# Budget report\n\n"
    "The first line<br>the second line, and a **bold** claim.\n\n"
    "- Travel\n"
    "  - Trains\n"
    "  - Flights\n"
    "- Office\n\n"
    "| Item | Cost |\n"
    "| --- | --- |\n"
    "| Tea | 3 |\n";

class ConversionTurnTest : public testing::ProjectTurnTest {
 protected:
  std::string question() const override { return "Give me the budget as text and the report as a web page."; }

  // The next request's output of round `round` (from 0) as an object.
  json output(const std::vector<tarvo::testing::ReceivedRequest>& requests, std::size_t round) {
    const auto text = function_call_output_text(json::parse(requests[round + 1].body),
                                                "call_resp_" + std::to_string(round + 1) + "_1");
    EXPECT_TRUE(text) << requests[round + 1].body;
    if (!text) return json::object();
    auto parsed = json::parse(*text, nullptr, false);
    return parsed.is_object() ? parsed : json::object({{"unparsed", *text}});
  }

  // Runs the turn over `rounds`, then checks every convert_file call of it
  // answered "converted".
  void run_rounds_converting_each(const std::vector<std::pair<std::string, json>>& rounds, const std::string& answer) {
    script_rounds(rounds, answer);
    ASSERT_NO_FATAL_FAILURE(run_turn());
    const auto requests = backend().requests("POST", "/responses");
    ASSERT_GE(requests.size(), rounds.size() + 1);
    for (std::size_t round = 1; round < rounds.size(); ++round) {
      if (rounds[round].first != "convert_file") continue;
      EXPECT_EQ(output(requests, round)["status"], "converted") << output(requests, round);
    }
  }

  std::string zip_entry(const fs::path& package, std::string_view name) {
    auto archive = common::ZipArchive::open_file(package);
    if (!archive) return {};
    const auto index = archive->find(name);
    if (!index) return {};
    return archive->read_entry(*index, 64u << 20).value_or("");
  }
};

// The sheet's shown values: a number format, a formula's result, text.
json budget_workbook() {
  auto row = [](std::string item, double cost) {
    return json::array({{{"type", "text"}, {"value", item}},
                        {{"type", "number"}, {"value", cost}, {"format", "#,##0.00"}}});
  };
  json rows = json::array({json::array({{{"type", "text"}, {"value", "Item"}}, {{"type", "text"}, {"value", "Cost"}}}),
                           row("Rent", 1234.5), row("Tea", 3)});
  rows.push_back(json::array({{{"type", "text"}, {"value", "Total"}},
                              {{"type", "formula"}, {"expression", "=SUM(B2:B3)"}, {"format", "#,##0.00"}}}));
  return {{"sheets", json::array({{{"name", "Budget"}, {"rows", rows}}})}};
}

TEST_F(ConversionTurnTest, EachConversionOpensInLibreOfficeWithWhatTheSourceShows) {
  if (!documents::document_runtime_resolve().available) GTEST_SKIP() << "LibreOffice is not installed";
  auto spec = documents::deserialize_workbook_spec(budget_workbook());
  ASSERT_TRUE(spec) << spec.error().text();
  ASSERT_TRUE(documents::save_xlsx_file(project_ / "budget.xlsx", *spec));
  std::ofstream(project_ / "report.md") << kReport;
  const std::string docx = (project_ / "report.docx").string();
  const std::vector<std::pair<std::string, json>> rounds = {
      {"load_tools", {{"names", {"convert_file", "verify_document"}}}},
      {"convert_file", {{"source", "budget.xlsx"}, {"target_ext", "txt"}}},
      {"convert_file", {{"source", "report.md"}, {"target_ext", "html"}}},
      {"convert_file", {{"source", "report.md"}, {"target_ext", "docx"}}},
      {"verify_document", {{"path", docx}}},
      {"convert_file", {{"source", docx}, {"target_ext", "md"}, {"target_path", "back.md"}}},
      {"convert_file", {{"source", docx}, {"target_ext", "txt"}, {"target_path", "report-text.txt"}}},
  };
  ASSERT_NO_FATAL_FAILURE(run_rounds_converting_each(rounds, "Both are ready."));

  const tarvo::testing::TempDir office;
  const fs::path profile = office / "profile";
  // The text file, read by LibreOffice as tab-separated cells, holds the
  // cells LibreOffice shows for the workbook itself, one by one.
  const std::string text = tarvo::testing::read_file(project_ / "budget.txt");
  EXPECT_EQ(text, "Item\tCost\nRent\t1,234.50\nTea\t3.00\nTotal\t1,237.50\n");
  EXPECT_EQ(text.find('<'), std::string::npos) << text;
  EXPECT_EQ(text.find("$A$1"), std::string::npos) << text;
  fs::create_directories(office / "from-text");
  fs::create_directories(office / "from-book");
  constexpr std::string_view kShownCsv = "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,true";
  ASSERT_NO_FATAL_FAILURE(documents::testing::convert(project_ / "budget.txt", kShownCsv, office / "from-text", profile,
                                           "Text - txt - csv (StarCalc):9,34,76,1,1/2/2/2"));
  ASSERT_NO_FATAL_FAILURE(documents::testing::convert(project_ / "budget.xlsx", kShownCsv, office / "from-book", profile));
  const std::string shown = tarvo::testing::read_file(office / "from-book" / "budget.csv");
  EXPECT_EQ(tarvo::testing::read_file(office / "from-text" / "budget.csv"), shown);
  EXPECT_NE(shown.find("Rent,\"1,234.50\""), std::string::npos) << shown;
  EXPECT_NE(shown.find("Total,\"1,237.50\""), std::string::npos) << shown;

  // The web page, as LibreOffice reads it: a heading, a table and a break
  // within the paragraph.
  ASSERT_NO_FATAL_FAILURE(
      documents::testing::convert(project_ / "report.html", "docx:MS Word 2007 XML", office.path(), profile));
  const std::string page = zip_entry(office / "report.docx", "word/document.xml");
  EXPECT_NE(page.find("<w:pStyle w:val=\"Heading1\"/>"), std::string::npos) << page;
  EXPECT_NE(page.find("<w:tbl>"), std::string::npos) << page;
  EXPECT_NE(page.find("The first line</w:t><w:br/>"), std::string::npos) << page;
  EXPECT_EQ(page.find("**"), std::string::npos) << page;

  // The Markdown of the Word document: LibreOffice opens it as the text it
  // is, and that text is a nested list and bold.
  ASSERT_NO_FATAL_FAILURE(documents::testing::convert(project_ / "back.md", "txt:Text (encoded):UTF8", office.path(),
                                                  profile, "Text (encoded):UTF8"));
  const std::string markdown = tarvo::testing::read_file(office / "back.txt");
  EXPECT_NE(markdown.find("- Travel\n    - Trains\n    - Flights\n- Office"), std::string::npos) << markdown;
  EXPECT_NE(markdown.find("**bold**"), std::string::npos) << markdown;
  const documents::MarkdownTree tree = documents::parse_markdown(markdown);
  int nested_lists = 0;
  int strong = 0;
  cmark_iter* iter = cmark_iter_new(tree.root.get());
  for (cmark_event_type event; (event = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
    cmark_node* node = cmark_iter_get_node(iter);
    if (event != CMARK_EVENT_ENTER) continue;
    if (cmark_node_get_type(node) == CMARK_NODE_STRONG) ++strong;
    if (cmark_node_get_type(node) == CMARK_NODE_LIST && cmark_node_get_type(cmark_node_parent(node)) == CMARK_NODE_ITEM)
      ++nested_lists;
  }
  cmark_iter_free(iter);
  EXPECT_EQ(nested_lists, 1) << markdown;
  EXPECT_GE(strong, 1) << markdown;

  // The Word document's text: its lines as LibreOffice reads them.
  ASSERT_NO_FATAL_FAILURE(documents::testing::convert(project_ / "report-text.txt", "txt:Text (encoded):UTF8",
                                                  office / "from-text", profile, "Text (encoded):UTF8"));
  const std::string plain = tarvo::testing::read_file(office / "from-text" / "report-text.txt");
  for (std::string_view line : {"Budget report\n", "The first line\nthe second line, and a bold claim.\n",
                                "\u2022 Travel\n    \u2022 Trains\n", "Item\tCost\nTea\t3"}) {
    EXPECT_NE(plain.find(line), std::string::npos) << line << "\n" << plain;
  }
}

// One round of calls in which a Word document nested a million deep is
// converted to Markdown and to text beside another conversion: each call is
// answered, the deep ones with the text they hold, and the turn goes on to
// its answer.
TEST_F(ConversionTurnTest, ADeeplyNestedWordDocumentLeavesTheTurnsOtherCallsAnswered) {
  std::string body;
  for (int i = 0; i < 1'000'000; ++i) body += "<w:sdt><w:sdtContent>";
  body += "<w:p><w:r><w:t>inside</w:t></w:r></w:p>";
  for (int i = 0; i < 1'000'000; ++i) body += "</w:sdtContent></w:sdt>";
  std::ofstream(project_ / "deep.docx", std::ios::binary) << extract::testing::build_zip(
      {{"word/document.xml",
        "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" + body +
            "</w:body></w:document>"}});
  body.clear();
  std::ofstream(project_ / "report.md") << kReport;
  backend().queue_answer("POST", "/responses",
                         testing::event_answer(testing::sse_chunks(testing::function_call_round(
                             "resp_1", {{"load_tools", {{"names", {"convert_file"}}}}}))));
  backend().queue_answer("POST", "/responses",
                         testing::event_answer(testing::sse_chunks(testing::function_call_round(
                             "resp_2", {{"convert_file", {{"source", "deep.docx"}, {"target_ext", "md"}}},
                                        {"convert_file", {{"source", "deep.docx"}, {"target_ext", "txt"}}},
                                        {"convert_file", {{"source", "report.md"}, {"target_ext", "html"}}}}))));
  for (int i = 0; i < 4; ++i) {
    backend().queue_answer("POST", "/responses",
                           testing::event_answer(testing::sse_chunks(testing::text_round("resp_last" + std::to_string(i),
                                                              testing::structured_answer("All three are ready.")))));
  }
  ASSERT_NO_FATAL_FAILURE(run_turn());
  const auto requests = backend().requests("POST", "/responses");
  ASSERT_GE(requests.size(), 3u);
  const json after = json::parse(requests[2].body);
  for (int call = 1; call <= 3; ++call) {
    const auto text = function_call_output_text(after, "call_resp_2_" + std::to_string(call));
    ASSERT_TRUE(text) << call << ": " << requests[2].body;
    EXPECT_EQ(json::parse(*text, nullptr, false).value("status", ""), "converted") << *text;
  }
  EXPECT_EQ(tarvo::testing::read_file(project_ / "deep.md"), "inside\n");
  EXPECT_EQ(tarvo::testing::read_file(project_ / "deep.txt"), "inside\n");
  EXPECT_NE(tarvo::testing::read_file(project_ / "report.html").find("<h1>Budget report</h1>"), std::string::npos);
}

// A web page and an RTF memo become Word documents and PDFs in one turn,
// each read as what it is: LibreOffice and pdftotext find their text and
// none of their markup or control words.
TEST_F(ConversionTurnTest, WebPagesAndRtfBecomeDocumentsWithTheirText) {
  if (!documents::document_runtime_resolve().available) GTEST_SKIP() << "LibreOffice is not installed";
  std::ofstream(project_ / "page.html") << "<html><head><style>h1{color:red}</style></head><body>"
                                           "<h1>Harbour report</h1><p>Ferries and tugs came in.</p></body></html>";
  std::ofstream(project_ / "memo.rtf") << "{\\rtf1\\ansi{\\fonttbl{\\f0 Times New Roman;}}\\f0 Memo about the "
                                          "tides.\\par Second line.\\par}";
  const std::vector<std::pair<std::string, json>> rounds = {
      {"load_tools", {{"names", {"convert_file", "verify_document"}}}},
      {"convert_file", {{"source", "page.html"}, {"target_ext", "docx"}}},
      {"convert_file", {{"source", "page.html"}, {"target_ext", "pdf"}}},
      {"convert_file", {{"source", "memo.rtf"}, {"target_ext", "docx"}}},
      {"convert_file", {{"source", "memo.rtf"}, {"target_ext", "pdf"}}},
      {"verify_document", {{"path", (project_ / "page.docx").string()}}},
      {"verify_document", {{"path", (project_ / "page.pdf").string()}}},
      {"verify_document", {{"path", (project_ / "memo.docx").string()}}},
      {"verify_document", {{"path", (project_ / "memo.pdf").string()}}},
  };
  ASSERT_NO_FATAL_FAILURE(run_rounds_converting_each(rounds, "Done."));

  const tarvo::testing::TempDir office;
  struct Case {
    const char* stem;
    std::vector<std::string> shown;
    std::vector<std::string> hidden;
  };
  const Case cases[] = {
      {"page", {"Harbour report", "Ferries and tugs came in."}, {"<h1>", "color:red"}},
      {"memo", {"Memo about the tides.", "Second line."}, {"\\rtf1", "Times New Roman"}},
  };
  for (const Case& c : cases) {
    // the Word document as LibreOffice reads it, and the PDF as poppler does
    ASSERT_NO_FATAL_FAILURE(documents::testing::convert(project_ / (std::string(c.stem) + ".docx"),
                                                        "txt:Text (encoded):UTF8", office.path(), office / "profile"));
    const std::string words = tarvo::testing::read_file(office / (std::string(c.stem) + ".txt"));
    const std::string pages = documents::testing::pdf_text(project_ / (std::string(c.stem) + ".pdf"));
    for (const std::string* text : {&words, &pages}) {
      for (const std::string& shown : c.shown) EXPECT_NE(text->find(shown), std::string::npos) << shown << "\n" << *text;
      for (const std::string& hidden : c.hidden) EXPECT_EQ(text->find(hidden), std::string::npos) << hidden << "\n" << *text;
    }
  }
}

}  // namespace
}  // namespace tarvo::assistant

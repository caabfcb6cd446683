// convert_file, inspect_office and edit_office_text against a real store and
// real files: refusals before anything is written, conversions that are
// indexed and audited, and an inspected block edited in place.

#include "assistant/chat/executors/office/convert_file_executor.hpp"
#include "assistant/chat/executors/office/office_text_executors.hpp"

#include "documents/runtime/runtime_locator.hpp"
#include "documents/writers/pptx_from_outline.hpp"
#include "documents/writers/markdown_docx.hpp"
#include "documents/images/image_decode.hpp"
#include "documents/office/workbook_file.hpp"
#include "documents/office/workbook_spec.hpp"
#include "documents/tests/images/image_fixtures.hpp"
#include "assistant/tests/chat_store_fixture.hpp"
#include "common/files/zip.hpp"
#include "extract/tests/pdf_builder.hpp"
#include "extract/tests/zip_builder.hpp"
#include "tests/support/file_text.hpp"
#include "platform/process/child_process.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <string>

namespace tarvo::assistant {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Each test gets a temporary folder that is registered as an authorised root in the store. The
// tests call the run_ functions directly with the store's connection and JSON arguments, then
// check three things against each other: the returned JSON or error text, the files under root_,
// and the rows left in the database.
class OfficeFileTools : public testing::ChatStoreTest {
 protected:
  void SetUp() override {
    ChatStoreTest::SetUp();
    // Errors and results are compared with path() letter for letter, so the root is resolved
    // first: a temporary folder reached through a symbolic link would otherwise have two
    // spellings.
    root_ = fs::canonical(folder_.path());
    // The helper's own assertions would only leave the helper; this wrapper ends the set-up too
    // when the root could not be added.
    ASSERT_NO_FATAL_FAILURE(add_workspace_root(root_));
  }
  // Returns the first column of the first row and ignores later rows, so a query that can match
  // several needs an ORDER BY. A failed statement or an empty result is recorded as a test failure
  // without stopping the test, and a NULL column reads as an empty string.
  std::string single_text(const std::string& sql) {
    auto statement = connection().prepare(sql);
    EXPECT_TRUE(statement && statement->step().value_or(false)) << sql;
    return statement ? statement->column_text(0).value_or("") : std::string();
  }
  std::string path(std::string_view name) { return (root_ / name).string(); }
  tarvo::testing::TempDir folder_;
  fs::path root_;
};

TEST_F(OfficeFileTools, ConvertFileRefusesBeforeWriting) {
  std::ofstream(root_ / "notes.md") << "# Notes\n";
  std::ofstream(root_ / "taken.txt") << "x";
  // A PDF of a blank page: no text to convert, as of a scan.
  extract::testing::write_pdf(root_ / "scan.pdf", {extract::testing::Page{}});
  struct Case {
    json arguments;
    std::string error;
  };
  // Each case is stopped by a different check. Without a target_path the target is the source's
  // name with the new extension, which is why notes.md to "md" is the same file. ".PNG" is
  // reported as `.png`, so a leading dot and upper case are normalised before the format is
  // judged.
  const Case cases[] = {
      {{{"target_ext", "docx"}}, "`source` required"},
      {{{"source", path("notes.md")}}, "`target_ext` required"},
      {{{"source", path("notes.md")}, {"target_ext", "md"}},
       "source and target are the same file (" + path("notes.md") + "). Pick a different target_ext."},
      {{{"source", path("notes.md")}, {"target_ext", "zip"}},
       "archive format `.zip` not yet supported via apply_patch. Create the inner files first."},
      {{{"source", path("notes.md")}, {"target_ext", ".PNG"}},
       "cannot synthesize `.png` from text. This is a media / native binary format that needs real input (pixels, "
       "audio samples, compiled code). Save a description as `.md` instead, or skip the file."},
      {{{"source", path("notes.md")}, {"target_ext", "doc"}},
       "`.doc` is a legacy / proprietary office binary format Tarvo doesn't synthesize. Use `.docx` instead \u2014 "
       "same intent, modern format, supported by the same Markdown content."},
      {{{"source", path("notes.md")}, {"target_ext", "txt"}, {"target_path", path("taken.txt")}},
       "target already exists: " + path("taken.txt") + ". Pass overwrite=true to replace it."},
      {{{"source", path("scan.pdf")}, {"target_ext", "md"}},
       "extracted no text from " + path("scan.pdf") +
           " \u2014 it may be image-only or an unsupported binary. Conversion needs readable text."},
  };
  for (const Case& c : cases) {
    auto result = run_convert_file(connection(), c.arguments);
    ASSERT_FALSE(result) << c.arguments.dump();
    EXPECT_EQ(result.error(), c.error);
  }
  // These are the default targets of the refused conversions that would have made a new file, so
  // none may have been created.
  for (const char* name : {"notes.zip", "notes.png", "notes.doc", "scan.md"}) EXPECT_FALSE(fs::exists(root_ / name));

  // This comes last because the cases above need the root in place. The request itself is well
  // formed, and only the empty roots table makes it fail.
  ASSERT_TRUE(connection().execute("DELETE FROM roots"));
  auto rootless = run_convert_file(connection(), {{"source", path("notes.md")}, {"target_ext", "docx"}});
  ASSERT_FALSE(rootless);
  EXPECT_EQ(rootless.error(), "no authorized roots configured");
}

// One document goes through the whole chain: report.md becomes report.docx, is converted again
// over itself, inspected, and edited into final.docx. Each step reads what the one before it
// wrote, hence the ASSERTs on the results that later steps need.
TEST_F(OfficeFileTools, ConvertedDocumentIsIndexedAuditedThenInspectedAndEdited) {
  std::ofstream(root_ / "report.md") << "# Quarterly\n\nThe **Q3 results** were strong.\n";
  // ".DOCX" has to end up as report.docx beside the source, and as a plain "docx" in the audit
  // detail.
  auto converted = run_convert_file(connection(), {{"source", path("report.md")}, {"target_ext", ".DOCX"}});
  ASSERT_TRUE(converted) << converted.error();
  EXPECT_EQ((*converted)["target"], path("report.docx"));
  EXPECT_EQ((*converted)["lossy"], false);
  EXPECT_EQ((*converted)["indexed"], true);
  EXPECT_EQ((*converted)["bytes"], fs::file_size(root_ / "report.docx"));
  const json detail = json::parse(single_text("SELECT detail_json FROM audit_log WHERE kind = 'file_convert'"));
  EXPECT_EQ(detail["source"], "assistant_chat");
  EXPECT_EQ(detail["target_ext"], "docx");
  EXPECT_EQ(detail["overwrote_existing"], false);

  // The target exists by now, so the call needs overwrite. It adds a second file_convert row, and
  // the descending order below makes single_text read that one instead of the first.
  auto again = run_convert_file(connection(), {{"source", path("report.md")}, {"target_ext", "docx"}, {"overwrite", true}});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(json::parse(single_text("SELECT detail_json FROM audit_log WHERE kind = 'file_convert' ORDER BY id DESC"))
                ["overwrote_existing"],
            true);

  // Here the path is a bare name, not an absolute one: inspect_office and edit_office_text find it
  // under the workspace root.
  auto inspected = run_inspect_office(connection(), {{"path", "report.docx"}});
  ASSERT_TRUE(inspected) << inspected.error();
  ASSERT_EQ((*inspected)["blocks"].size(), 2u);
  EXPECT_EQ((*inspected)["blocks"][1]["text"], "The Q3 results were strong.");
  // The bold words split the sentence into three runs: "The ", "Q3 results" and " were strong."
  EXPECT_EQ((*inspected)["blocks"][1]["formatting_runs"], 3);
  // One above the upper bound, so this pins the limit at exactly 100.
  auto too_many = run_inspect_office(connection(), {{"path", "report.docx"}, {"limit", 101}});
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error(), "Inspection limit must be 1..100 text blocks");

  auto missing = run_edit_office_text(connection(), {{"source", "report.docx"}, {"path", "final.docx"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "replacements required");
  auto wrong = run_edit_office_text(connection(), {{"source", "report.docx"}, {"path", "final.docx"}, {"replacements", "x"}});
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().starts_with("Office replacements: ")) << wrong.error();

  // The replaced words are the whole of the bold run, and they occur once in the document, which
  // is the number the call says it expects.
  auto edited = run_edit_office_text(
      connection(),
      {{"source", "report.docx"},
       {"path", "final.docx"},
       {"replacements", json::array({{{"from", "Q3 results"}, {"to", "Q4 outlook"}, {"expected_occurrences", 1}}})}});
  ASSERT_TRUE(edited) << edited.error();
  EXPECT_EQ((*edited)["indexed"], true);
  // The id is chosen by the store, so it is first shown to be a number and then reused to build
  // the expected reference.
  ASSERT_TRUE((*edited)["file_id"].is_number_integer());
  EXPECT_EQ((*edited)["answer_reference"],
            (json{{"file_id", (*edited)["file_id"]}, {"kind", "file"}, {"path", path("final.docx")}}));
  auto reread = run_inspect_office(connection(), {{"path", "final.docx"}});
  ASSERT_TRUE(reread);
  EXPECT_EQ((*reread)["blocks"][1]["text"], "The Q4 outlook were strong.");
  // This compares text, not parsed JSON. It works because nlohmann's json keeps its keys sorted
  // and dump() writes no spaces, so the stored detail must have the same keys, order and spacing.
  // The conversions above were recorded under file_convert and do not match this kind.
  EXPECT_EQ(single_text("SELECT detail_json FROM audit_log WHERE kind = 'file_mutation'"),
            json({{"operation", "edit_office_text"}, {"path", path("final.docx")}, {"source", "assistant_chat"}}).dump());
}

TEST_F(OfficeFileTools, OfficeToPdfGoesThroughTheVerificationGate) {
  // GTEST_SKIP returns from the test, so nothing below runs on a machine without the converter.
  if (!documents::document_runtime_resolve().available) GTEST_SKIP() << "LibreOffice is not installed";
  ASSERT_TRUE(documents::pptx_from_outline(root_ / "deck.pptx", "# A\n- one\n---\n# B\n- two"));
  auto converted = run_convert_file(connection(), {{"source", path("deck.pptx")}, {"target_ext", "pdf"}});
  ASSERT_TRUE(converted) << converted.error();
  EXPECT_EQ((*converted)["lossy"], false);
  EXPECT_EQ((*converted)["bytes"], fs::file_size(root_ / "deck.pdf"));
  std::ifstream pdf(root_ / "deck.pdf", std::ios::binary);
  // The buffer starts as five NUL bytes, so a PDF shorter than its signature fails the comparison
  // instead of passing by chance.
  std::string head(5, '\0');
  pdf.read(head.data(), 5);
  EXPECT_EQ(head, "%PDF-");
}

// Reads one entry of an Office package, at most 16 MiB (1 << 24 bytes). The function returns a
// value, so it cannot use ASSERT: a package that does not open or a part that is not there is
// recorded with EXPECT, and the caller goes on with an empty string.
std::string package_part(const fs::path& package, std::string_view name) {
  auto archive = common::ZipArchive::open_file(package);
  EXPECT_TRUE(archive);
  if (!archive) return {};
  const auto index = archive->find(name);
  EXPECT_TRUE(index) << name;
  return index ? archive->read_entry(*index, 1 << 24).value_or("") : std::string();
}

// A Markdown file's pictures are named relative to it, wherever its
// conversion is written: the target's folder holds a different picture of
// the same name.
TEST_F(OfficeFileTools, MarkdownPicturesComeFromTheSourcesFolder) {
  fs::create_directory(root_ / "sub");
  std::ofstream(root_ / "sub" / "withpic.md") << "# Picture\n\n![chart](pic.png)\n";
  // Both pictures have the same name and size and differ only in colour, so the pixels alone tell
  // which one was embedded. The colour is packed as red, green, blue, alpha from the top byte
  // down.
  std::ofstream(root_ / "sub" / "pic.png", std::ios::binary) << documents::testing::write_solid_png(8, 6, 0xCC2200FF);
  std::ofstream(root_ / "pic.png", std::ios::binary) << documents::testing::write_solid_png(8, 6, 0x0033CCFF);
  auto converted = run_convert_file(connection(), {{"source", path("sub/withpic.md")},
                                                   {"target_ext", "docx"},
                                                   {"target_path", path("out.docx")}});
  ASSERT_TRUE(converted) << converted.error();
  auto picture = documents::decode_rgba_image(package_part(root_ / "out.docx", "word/media/image1.png"));
  ASSERT_TRUE(picture) << picture.error();
  // Guards the read of the first four bytes below, which would run past the end of an empty
  // picture.
  ASSERT_GE(picture->pixels.size(), 4u);
  // The first pixel is CC 22 00 FF if the picture came from sub; the one beside the target would
  // give 00 33 CC FF.
  EXPECT_EQ(std::vector<std::uint8_t>(picture->pixels.begin(), picture->pixels.begin() + 4),
            (std::vector<std::uint8_t>{0xCC, 0x22, 0x00, 0xFF}));
}

// A workbook to CSV or TSV is its first sheet's grid, the values as shown.
TEST_F(OfficeFileTools, AWorkbookConvertsToItsFirstSheetsCellGrid) {
  const auto text = [](const std::string& value) { return json{{"type", "text"}, {"value", value}}; };
  // The cells are picked for what a grid can get wrong: a comma inside text, quotes inside text, a
  // number whose shown form gains a comma, a percentage, a blank at the end of a row, and a second
  // sheet that must not appear.
  const json workbook = {
      {"sheets",
       {{{"name", "Budget"},
         {"rows", {{text("Region"), text("Amount"), text("Note")},
                   {text("North, East"), {{"type", "number"}, {"value", 1234.5}, {"format", "#,##0.00"}},
                    text("say \"hi\"")},
                   {text("South"), {{"type", "number"}, {"value", 0.25}, {"format", "0%"}}, {{"type", "blank"}}}}}},
        {{"name", "Other"}, {"rows", {{text("not in the CSV")}}}}}}};
  auto spec = documents::deserialize_workbook_spec(workbook);
  ASSERT_TRUE(spec) << spec.error().text();
  ASSERT_TRUE(documents::save_xlsx_file(root_ / "budget.xlsx", *spec));
  struct Case {
    const char* extension;
    std::string grid;
  };
  // 1234.5 under "#,##0.00" is shown as 1,234.50, and 0.25 under "0%" as 25%. The comma forces
  // quotes in the CSV but not in the TSV, where the separator is a tab. Quotes inside a value are
  // doubled in both. The blank cell still has its field, so the South row ends with a separator.
  const Case cases[] = {
      {"csv", "Region,Amount,Note\n\"North, East\",\"1,234.50\",\"say \"\"hi\"\"\"\nSouth,25%,\n"},
      {"tsv", "Region\tAmount\tNote\nNorth, East\t1,234.50\t\"say \"\"hi\"\"\"\nSouth\t25%\t\n"},
  };
  for (const Case& c : cases) {
    auto converted = run_convert_file(connection(), {{"source", path("budget.xlsx")}, {"target_ext", c.extension}});
    ASSERT_TRUE(converted) << converted.error();
    // The comparison covers the whole file, so a line from the sheet "Other" would fail it too.
    EXPECT_EQ(tarvo::testing::read_file(root_ / (std::string("budget.") + c.extension)), c.grid) << c.extension;
  }
}

TEST_F(OfficeFileTools, AWordDocumentConvertsToMarkdownWithItsStructure) {
  const std::vector<std::string> roots{root_.string()};
  // The document is made from Markdown, so the same structure can be expected back: headings, both
  // kinds of list, a table and plain paragraphs. The image scope is a required argument; this text
  // names no pictures.
  ASSERT_TRUE(documents::markdown_document_write(root_ / "plan.docx",
                                      "# Plan\n\n## Steps\n\nFirst we look.\n\n- one\n- two\n\n1. alpha\n2. beta\n\n"
                                      "| Name | Qty |\n|---|---|\n| a | 1 |\n\nThe end.\n",
                                      documents::MarkdownImageScope{root_, roots}));
  auto converted = run_convert_file(connection(), {{"source", path("plan.docx")}, {"target_ext", "md"}});
  ASSERT_TRUE(converted) << converted.error();
  // The text is the same as the one put in except for the table's rule line: |---|---| went in and
  // | --- | --- | comes out, as the Markdown is built anew from the Word structure.
  EXPECT_EQ(tarvo::testing::read_file(root_ / "plan.md"),
            "# Plan\n\n## Steps\n\nFirst we look.\n\n- one\n- two\n\n1. alpha\n2. beta\n\n"
            "| Name | Qty |\n| --- | --- |\n| a | 1 |\n\nThe end.\n");
}

// A Word body nested a hundred thousand and a million deep around one
// paragraph, each way Word nests: content controls, hyperlinks, tables in
// cells. The walks are iterative, so each converts, inspect_office reads
// it, and the program lives.
TEST_F(OfficeFileTools, ADeeplyNestedWordDocumentConvertsWithoutExhaustingTheStack) {
  // A kind's body is its opening tags repeated, the inner part once, then its closing tags
  // repeated. The Markdown is the same at both depths: however many levels there are, the
  // hyperlinks come out as one link and the tables as one table with a single cell.
  const struct Kind {
    std::string name;
    std::string open;
    std::string close;
    std::string inner;
    std::string markdown;
  } kinds[] = {
      {"sdt", "<w:sdt><w:sdtContent>", "</w:sdtContent></w:sdt>", "<w:p><w:r><w:t>inside</w:t></w:r></w:p>",
       "inside\n"},
      {"hyperlink", "<w:hyperlink w:anchor=\"x\">", "</w:hyperlink>", "<w:r><w:t>inside</w:t></w:r>",
       "[inside](#x)\n"},
      {"table", "<w:tbl><w:tr><w:tc>", "</w:tc></w:tr></w:tbl>", "<w:p><w:r><w:t>inside</w:t></w:r></w:p>",
       "| inside |\n| --- |\n"},
  };
  for (const Kind& kind : kinds) {
    for (const std::size_t depth : {std::size_t{100'000}, std::size_t{1'000'000}}) {
      SCOPED_TRACE(kind.name + " " + std::to_string(depth));
      std::string body;
      // Reserving the full size avoids regrowing a very large string. One content control costs 44
      // bytes for its two pairs of tags, so a million levels make 44 million bytes. The extra 200
      // cover the inner part and the paragraph wrapper.
      body.reserve(depth * (kind.open.size() + kind.close.size()) + 200);
      for (std::size_t i = 0; i < depth; ++i) body += kind.open;
      body += kind.inner;
      for (std::size_t i = 0; i < depth; ++i) body += kind.close;
      // The hyperlinks hold a bare run and must themselves sit in a paragraph. The other two kinds
      // already carry a paragraph at their centre.
      if (kind.name == "hyperlink") body = "<w:p>" + body + "</w:p>";
      // The name does not contain the depth, so the deeper document replaces the shallower one and
      // its conversions find targets from the round before. That is why they pass overwrite.
      const std::string name = "deep-" + kind.name + ".docx";
      std::ofstream(root_ / name, std::ios::binary) << extract::testing::build_zip(
          {{"word/document.xml",
            "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" + body +
                "</w:body></w:document>"}});
      body.clear();
      // Plain text drops the nesting altogether, so the expected text is the same for the three
      // kinds, while the Markdown depends on the kind.
      for (const auto& [target, shown] :
           {std::pair<std::string, std::string>{"md", kind.markdown}, {"txt", "inside\n"}}) {
        auto converted = run_convert_file(
            connection(), {{"source", path(name)}, {"target_ext", target}, {"overwrite", true}});
        ASSERT_TRUE(converted) << converted.error();
        EXPECT_EQ((*converted)["status"], "converted");
        EXPECT_EQ(tarvo::testing::read_file(root_ / ("deep-" + kind.name + "." + target)), shown) << target;
      }
      // a web page goes through the extraction readers, a PDF through the
      // package's checks and LibreOffice: each answers with a result or a
      // refusal that says why
      std::vector<std::string> answered_targets{"html"};
      // The PDF is tried only at the smaller depth, and only where the runtime is there. The web
      // page is tried at both.
      if (depth == 100'000 && documents::document_runtime_resolve().available) answered_targets.emplace_back("pdf");
      for (const std::string& target : answered_targets) {
        auto converted = run_convert_file(
            connection(), {{"source", path(name)}, {"target_ext", target}, {"overwrite", true}});
        // Either outcome will do here, as long as the program is still running to give it. A
        // success must have left a file with something in it, and a refusal must be longer than 20
        // characters, so that a bare word does not count as a reason.
        if (converted) {
          EXPECT_EQ((*converted)["status"], "converted") << target;
          EXPECT_GT(fs::file_size(root_ / ("deep-" + kind.name + "." + target)), 0u) << target;
        } else {
          EXPECT_GT(converted.error().size(), 20u) << target << ": " << converted.error();
        }
      }
      // inspect_office reads the same file with its own pull reader
      auto inspected = run_inspect_office(connection(), {{"path", path(name)}});
      ASSERT_TRUE(inspected) << inspected.error();
      // Exactly one block, so the wrappers around the paragraph must not be counted as blocks of
      // their own.
      ASSERT_EQ((*inspected)["blocks"].size(), 1u);
      EXPECT_EQ((*inspected)["blocks"][0]["text"], "inside");
    }
  }
}

// A program's standard output, run to its end.
std::string program_output(const std::string& program, std::vector<std::string> arguments) {
  auto ran = platform::run_child_process(
      {program, std::move(arguments), platform::child_environment({}), std::chrono::seconds(120)});
  // A program that could not be run reports its launch error, one that ended badly its standard
  // error. Either way the failure is only recorded, and the caller compares whatever output there
  // was.
  EXPECT_TRUE(ran && ran->succeeded()) << program << ": " << (ran ? ran->stderr_bytes : ran.error());
  return ran ? ran->stdout_bytes : std::string();
}

// python-docx's paragraphs of a Word document, a line each.
std::string docx_paragraphs(const fs::path& docx) {
  return program_output("/usr/bin/python3",
                        {"-c", "import sys, docx\nfor p in docx.Document(sys.argv[1]).paragraphs: print(p.text)",
                         docx.string()});
}

// A web page and an RTF document are read as what they are, not as
// Markdown: their text reaches Word, PDF and Markdown without markup or
// control words, as python-docx and pdftotext read the results.
TEST_F(OfficeFileTools, WebPagesAndRtfDocumentsConvertWithTheirText) {
  if (!documents::document_runtime_resolve().available) GTEST_SKIP() << "LibreOffice is not installed";
  // The page carries text that must come through and text that must not: the style rule and the
  // script. The variable's name is itself the word searched for as proof that the script leaked.
  std::ofstream(root_ / "page.html") << "<!DOCTYPE html><html><head><title>Head title</title><style>p{color:red}</style>"
                                        "</head><body><h1>Harbour report</h1><p>Ships &amp; <b>boats</b> came in.</p>"
                                        "<ul><li>Ferry</li><li>Tug</li></ul><script>var hidden = 1;</script></body></html>";
  // \'e9 is a byte in the document's ANSI code page, and has to arrive as the letter é. The font
  // table holds a name that a reader unaware of RTF groups would let through as text.
  std::ofstream(root_ / "memo.rtf") << "{\\rtf1\\ansi{\\fonttbl{\\f0\\froman Times New Roman;}}\\f0\\fs24 "
                                       "Memo about {\\b tides} today.\\par Second caf\\'e9 line.\\par}";
  struct Case {
    const char* source;
    std::vector<std::string> shown;
    std::vector<std::string> hidden;
  };
  // The expected pieces are cut where bold begins and ends, since the Markdown result has its
  // marks there: "Ships &" and "boats" are looked for apart, and so are "Memo about" and "tides".
  // In the hidden lists, "<" stands for a leftover tag and the backslash for a leftover control
  // word.
  const Case cases[] = {
      {"page.html", {"Harbour report", "Ships &", "boats", "came in.", "Ferry", "Tug"}, {"<", "color:red", "hidden"}},
      {"memo.rtf", {"Memo about", "tides", "today.", "Second caf\u00e9 line."}, {"\\", "rtf1", "Times New Roman"}},
  };
  for (const Case& c : cases) {
    const std::string stem = fs::path(c.source).stem().string();
    for (const char* target : {"docx", "pdf", "md"}) {
      auto converted = run_convert_file(connection(), {{"source", path(c.source)}, {"target_ext", target}});
      ASSERT_TRUE(converted) << c.source << " -> " << target << ": " << converted.error();
      EXPECT_EQ((*converted)["status"], "converted");
      const fs::path written = root_ / (stem + "." + target);
      // Word and PDF results are read by outside programs, so a mistake shared by Tarvo's own
      // writer and reader cannot hide. The "-" makes pdftotext write to standard output. Markdown
      // is read as it lies on the disk.
      const std::string text = std::string(target) == "docx"  ? docx_paragraphs(written)
                               : std::string(target) == "pdf" ? program_output("/usr/bin/pdftotext", {written.string(), "-"})
                                                              : tarvo::testing::read_file(written);
      for (const std::string& shown : c.shown) EXPECT_NE(text.find(shown), std::string::npos) << target << ": " << text;
      for (const std::string& hidden : c.hidden) EXPECT_EQ(text.find(hidden), std::string::npos) << target << ": " << text;
    }
  }
  // The same page that has just converted three times is refused for a workbook, so it is the pair
  // of formats that is turned down, not the source.
  auto refused = run_convert_file(connection(), {{"source", path("page.html")}, {"target_ext", "xlsx"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "convert_file cannot convert `.html` to `.xlsx`: a web page or RTF document converts to docx, pdf, md, txt "
            "or html.");
  EXPECT_FALSE(fs::exists(root_ / "page.xlsx"));
}

// A result with nothing in it is no conversion: it is refused, says why,
// and writes nothing.
TEST_F(OfficeFileTools, AnEmptyResultIsRefusedWithItsReason) {
  if (!documents::document_runtime_resolve().available) GTEST_SKIP() << "LibreOffice is not installed";
  const std::vector<std::string> roots{root_.string()};
  // Empty Markdown gives a valid Word file without text, so the refusal has to come from what the
  // document holds and not from a failure to open it.
  ASSERT_TRUE(documents::markdown_document_write(root_ / "blank.docx", "", documents::MarkdownImageScope{root_, roots}));
  // The sheet has one row with one cell, but that cell is blank: a grid that exists and still has
  // no value to show.
  auto spec = documents::deserialize_workbook_spec({{"sheets", {{{"name", "Empty"}, {"rows", {{{{"type", "blank"}}}}}}}}});
  ASSERT_TRUE(spec) << spec.error().text();
  ASSERT_TRUE(documents::save_xlsx_file(root_ / "none.xlsx", *spec));
  // A lone line break here, and a paragraph with a single space in the page below: whitespace
  // alone counts as no text.
  std::ofstream(root_ / "space.md") << "\n";
  std::ofstream(root_ / "bare.html") << "<html><body><p> </p></body></html>";
  struct Case {
    const char* source;
    const char* target;
    std::string error;
  };
  // The reason depends on the source: documents are said to hold no text, the workbook no cell
  // with a value on its first sheet.
  const Case cases[] = {
      {"blank.docx", "md", "the result would be empty: " + path("blank.docx") + " holds no text, so nothing was written."},
      {"none.xlsx", "csv",
       "the result would be empty: " + path("none.xlsx") +
           " holds no cell with a value on its first sheet, so nothing was written."},
      {"space.md", "docx", "the result would be empty: " + path("space.md") + " holds no text, so nothing was written."},
      {"bare.html", "docx", "the result would be empty: " + path("bare.html") + " holds no text, so nothing was written."},
  };
  for (const Case& c : cases) {
    auto converted = run_convert_file(connection(), {{"source", path(c.source)}, {"target_ext", c.target}});
    ASSERT_FALSE(converted) << c.source;
    EXPECT_EQ(converted.error(), c.error);
    // replace_extension adds the missing dot, so blank.docx with "md" is checked as blank.md, the
    // default target.
    EXPECT_FALSE(fs::exists((root_ / c.source).replace_extension(c.target))) << c.source;
  }
}

// A web page or a Markdown copy names its pictures from its own folder, so
// the page written in the parent shows the source folder's picture; a
// picture outside the authorised roots is refused.
TEST_F(OfficeFileTools, PicturesAreNamedFromTheFolderOfTheFileWritten) {
  fs::create_directories(root_ / "sub" / "img");
  std::ofstream(root_ / "sub" / "a.md") << "# Pictures\n\n![p](pic.png)\n\n![q](img/q.png)\n\n"
                                          "![w](https://example.com/w.png)\n";
  // The third picture lies beside the page to be written and has the name used in the Markdown. A
  // link left as pic.png would thus find a file, but the wrong one, so the test checks the names
  // and not whether they resolve.
  for (const char* name : {"sub/pic.png", "sub/img/q.png", "pic.png"})
    std::ofstream(root_ / name, std::ios::binary) << documents::testing::write_solid_png(4, 4, 0x0033CCFF);
  auto page = run_convert_file(connection(),
                               {{"source", path("sub/a.md")}, {"target_ext", "html"}, {"target_path", path("out.html")}});
  ASSERT_TRUE(page) << page.error();
  const std::string html = tarvo::testing::read_file(root_ / "out.html");
  // Seen from the parent folder, pic.png becomes sub/pic.png and img/q.png becomes sub/img/q.png.
  // The web address belongs to no folder and stays as it is.
  EXPECT_NE(html.find("src=\"sub/pic.png\""), std::string::npos) << html;
  EXPECT_NE(html.find("src=\"sub/img/q.png\""), std::string::npos) << html;
  EXPECT_NE(html.find("src=\"https://example.com/w.png\""), std::string::npos) << html;
  fs::create_directory(root_ / "copies");
  auto copy = run_convert_file(connection(),
                               {{"source", path("sub/a.md")}, {"target_ext", "md"}, {"target_path", path("copies/a.md")}});
  ASSERT_TRUE(copy) << copy.error();
  // The copy is one folder beside the source, so the way leads up and down again: ../sub/pic.png.
  // The rewritten names stand in angle brackets, and the untouched address does not.
  EXPECT_EQ(tarvo::testing::read_file(root_ / "copies" / "a.md"),
            "# Pictures\n\n![p](<../sub/pic.png>)\n\n![q](<../sub/img/q.png>)\n\n![w](https://example.com/w.png)\n");

  // Starting from sub, two steps up leave the root, so this names a folder beside it. The test
  // checks that the call is refused and no page is written, not how the refusal is worded.
  std::ofstream(root_ / "sub" / "out.md") << "![x](../../img/x.png)\n";
  auto outside = run_convert_file(connection(), {{"source", path("sub/out.md")},
                                                 {"target_ext", "html"},
                                                 {"target_path", path("escape.html")}});
  ASSERT_FALSE(outside);
  EXPECT_FALSE(fs::exists(root_ / "escape.html"));
}

// Tarvo's own CSV of a sheet whose cell holds a line break comes back to a
// workbook with the row whole, as openpyxl reads it.
TEST_F(OfficeFileTools, ACsvWithAQuotedLineBreakKeepsItsRowInTheWorkbook) {
  if (!documents::document_runtime_resolve().available) GTEST_SKIP() << "LibreOffice is not installed";
  const auto text = [](const std::string& value) { return json{{"type", "text"}, {"value", value}}; };
  // The quantities are put in as text on purpose; what becomes of them is seen at the end. The
  // address holds the line break, and the last row holds quotes, which a CSV has to double.
  auto spec = documents::deserialize_workbook_spec(
      {{"sheets",
        {{{"name", "Post"},
          {"rows", {{text("Name"), text("Address"), text("Qty")}, {text("Ada"), text("1 Main St\nFlat 2"), text("3")},
                    {text("Bo"), text("say \"hi\""), text("4")}}}}}}});
  ASSERT_TRUE(spec) << spec.error().text();
  ASSERT_TRUE(documents::save_xlsx_file(root_ / "post.xlsx", *spec));
  auto csv = run_convert_file(connection(), {{"source", path("post.xlsx")}, {"target_ext", "csv"}});
  ASSERT_TRUE(csv) << csv.error();
  // The break must lie unescaped inside a quoted field. This is an ASSERT because the way back
  // proves nothing unless the CSV really has such a field.
  ASSERT_NE(tarvo::testing::read_file(root_ / "post.csv").find("\"1 Main St\nFlat 2\""), std::string::npos);
  // The default target would be post.xlsx, which is still there from the first step, so the result
  // gets a name of its own.
  auto workbook = run_convert_file(
      connection(), {{"source", path("post.csv")}, {"target_ext", "xlsx"}, {"target_path", path("again.xlsx")}});
  ASSERT_TRUE(workbook) << workbook.error();
  // The script prints the rows as JSON, where the line break shows as \n, so a row torn in two
  // would appear as an extra list. The quantities return as the numbers 3 and 4 although they went
  // in as text: a CSV keeps no cell types, and they are read anew. The final line break comes from
  // print.
  EXPECT_EQ(program_output("/usr/bin/python3",
                           {"-c",
                            "import sys, json, openpyxl\n"
                            "sheet = openpyxl.load_workbook(sys.argv[1]).active\n"
                            "print(json.dumps([[c.value for c in row] for row in sheet.iter_rows()]))",
                            (root_ / "again.xlsx").string()}),
            "[[\"Name\", \"Address\", \"Qty\"], [\"Ada\", \"1 Main St\\nFlat 2\", 3], [\"Bo\", \"say \\\"hi\\\"\", 4]]\n");
}

}  // namespace
}  // namespace tarvo::assistant

// convert_file, inspect_office and edit_office_text against a real store and
// real files: refusals before anything is written, conversions that are
// indexed and audited, and an inspected block edited in place.

#include "assistant/chat/executors/office/convert_file_executor.hpp"
#include "assistant/chat/executors/office/office_text_executors.hpp"

#include "assistant/document_runtime/runtime_locator.hpp"
#include "assistant/file_writer/pptx_from_outline.hpp"
#include "assistant/file_writer/simple_pdf.hpp"
#include "assistant/tests/chat_store_fixture.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <string>

namespace tarvo::assistant {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class OfficeFileTools : public testing::ChatStoreTest {
 protected:
  void SetUp() override {
    ChatStoreTest::SetUp();
    root_ = fs::canonical(folder_.path());
    ASSERT_NO_FATAL_FAILURE(add_workspace_root(root_));
  }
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
  ASSERT_TRUE(simple_pdf_from_text(root_ / "scan.pdf", ""));
  struct Case {
    json arguments;
    std::string error;
  };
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
  for (const char* name : {"notes.zip", "notes.png", "notes.doc", "scan.md"}) EXPECT_FALSE(fs::exists(root_ / name));

  ASSERT_TRUE(connection().execute("DELETE FROM roots"));
  auto rootless = run_convert_file(connection(), {{"source", path("notes.md")}, {"target_ext", "docx"}});
  ASSERT_FALSE(rootless);
  EXPECT_EQ(rootless.error(), "no authorized roots configured");
}

TEST_F(OfficeFileTools, ConvertedDocumentIsIndexedAuditedThenInspectedAndEdited) {
  std::ofstream(root_ / "report.md") << "# Quarterly\n\nThe **Q3 results** were strong.\n";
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

  auto again = run_convert_file(connection(), {{"source", path("report.md")}, {"target_ext", "docx"}, {"overwrite", true}});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(json::parse(single_text("SELECT detail_json FROM audit_log WHERE kind = 'file_convert' ORDER BY id DESC"))
                ["overwrote_existing"],
            true);

  auto inspected = run_inspect_office(connection(), {{"path", "report.docx"}});
  ASSERT_TRUE(inspected) << inspected.error();
  ASSERT_EQ((*inspected)["blocks"].size(), 2u);
  EXPECT_EQ((*inspected)["blocks"][1]["text"], "The Q3 results were strong.");
  EXPECT_EQ((*inspected)["blocks"][1]["formatting_runs"], 3);
  auto too_many = run_inspect_office(connection(), {{"path", "report.docx"}, {"limit", 101}});
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error(), "Inspection limit must be 1..100 text blocks");

  auto missing = run_edit_office_text(connection(), {{"source", "report.docx"}, {"path", "final.docx"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "replacements required");
  auto wrong = run_edit_office_text(connection(), {{"source", "report.docx"}, {"path", "final.docx"}, {"replacements", "x"}});
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().starts_with("Office replacements: ")) << wrong.error();

  auto edited = run_edit_office_text(
      connection(),
      {{"source", "report.docx"},
       {"path", "final.docx"},
       {"replacements", json::array({{{"from", "Q3 results"}, {"to", "Q4 outlook"}, {"expected_occurrences", 1}}})}});
  ASSERT_TRUE(edited) << edited.error();
  EXPECT_EQ((*edited)["indexed"], true);
  ASSERT_TRUE((*edited)["file_id"].is_number_integer());
  EXPECT_EQ((*edited)["answer_reference"],
            (json{{"file_id", (*edited)["file_id"]}, {"kind", "file"}, {"path", path("final.docx")}}));
  auto reread = run_inspect_office(connection(), {{"path", "final.docx"}});
  ASSERT_TRUE(reread);
  EXPECT_EQ((*reread)["blocks"][1]["text"], "The Q4 outlook were strong.");
  EXPECT_EQ(single_text("SELECT detail_json FROM audit_log WHERE kind = 'file_mutation'"),
            json({{"operation", "edit_office_text"}, {"path", path("final.docx")}, {"source", "assistant_chat"}}).dump());
}

TEST_F(OfficeFileTools, OfficeToPdfGoesThroughTheVerificationGate) {
  if (!document_runtime_resolve().available) GTEST_SKIP() << "LibreOffice is not installed";
  ASSERT_TRUE(pptx_from_outline(root_ / "deck.pptx", "# A\n- one\n---\n# B\n- two"));
  auto converted = run_convert_file(connection(), {{"source", path("deck.pptx")}, {"target_ext", "pdf"}});
  ASSERT_TRUE(converted) << converted.error();
  EXPECT_EQ((*converted)["lossy"], false);
  EXPECT_EQ((*converted)["bytes"], fs::file_size(root_ / "deck.pdf"));
  std::ifstream pdf(root_ / "deck.pdf", std::ios::binary);
  std::string head(5, '\0');
  pdf.read(head.data(), 5);
  EXPECT_EQ(head, "%PDF-");
}

}  // namespace
}  // namespace tarvo::assistant

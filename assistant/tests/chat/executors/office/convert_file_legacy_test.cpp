// convert_file from Word, Excel and PowerPoint 97-2003 files that LibreOffice
// itself made from documents the test writes: each converts to its package
// and to PDF with its words (poppler and the package readers judge), the
// gate refuses to give LibreOffice a compound file for anything else, and a
// Word file that links an outside picture carries it into no output.

#include "assistant/chat/executors/office/convert_file_executor.hpp"

#include "assistant/tests/chat_store_fixture.hpp"
#include "common/files/zip.hpp"
#include "documents/presentation/model/deck.hpp"
#include "documents/presentation/model/pptx_package.hpp"
#include "documents/runtime/runtime_locator.hpp"
#include "documents/runtime/soffice_input_gate.hpp"
#include "documents/tests/images/image_fixtures.hpp"
#include "documents/tests/presentation/model/libreoffice_run.hpp"
#include "documents/verification/converted_output_audit.hpp"
#include "documents/verification/legacy_words_audit.hpp"
#include "platform/process/child_process.hpp"
#include "tests/support/file_text.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tarvo::assistant {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

void run_python(const std::string& script) {
  auto run = platform::run_child_process(
      {"/usr/bin/python3", {"-c", script}, platform::child_environment({}), std::chrono::seconds(60)});
  ASSERT_TRUE(run && run->succeeded()) << (run ? run->stderr_bytes : run.error());
}


class ConvertFileLegacy : public testing::ChatStoreTest {
 protected:
  void SetUp() override {
    ChatStoreTest::SetUp();
    if (!documents::document_runtime_resolve().available) GTEST_SKIP() << "LibreOffice is not installed";
    root_ = fs::canonical(folder_.path());
    ASSERT_NO_FATAL_FAILURE(add_workspace_root(root_));
    fs::create_directories(made_ / "profile");
  }
  // LibreOffice's own 97-2003 file of `modern`, made bare into the root.
  void make_legacy(const fs::path& modern, std::string_view format) {
    documents::testing::convert(modern, format, root_, made_ / "profile");
  }
  tl::expected<json, std::string> convert(std::string_view source, std::string_view target) {
    return run_convert_file(connection(),
                            {{"source", (root_ / source).string()}, {"target_ext", std::string(target)}, {"overwrite", true}});
  }
  tarvo::testing::TempDir folder_;
  tarvo::testing::TempDir made_;
  fs::path root_;
};

// A .doc, .xls and .ppt each to its package and to PDF: every word the
// test wrote is in the PDF as poppler reads it and in the package as its
// reader reads it, and the files start as what they are.
TEST_F(ConvertFileLegacy, EachConvertsToItsPackageAndPdfWithItsWords) {
  const fs::path docx = made_ / "memo.docx";
  const fs::path xlsx = made_ / "ledger.xlsx";
  ASSERT_NO_FATAL_FAILURE(run_python("import docx\nd = docx.Document()\nd.add_heading('Harbour survey', 1)\n"
                                     "d.add_paragraph('Tidal gauges recorded seventeen anomalies.')\nd.save('" +
                                     docx.string() + "')"));
  ASSERT_NO_FATAL_FAILURE(run_python("import openpyxl\nw = openpyxl.Workbook()\ns = w.active\ns.title = 'Ledger'\n"
                                     "s.append(['Region', 'Quota'])\ns.append(['Northwind', 'Copperfield'])\nw.save('" +
                                     xlsx.string() + "')"));
  const auto deck = documents::deserialize_presentation_slides(
      {{"title", "Deck"},
       {"slides",
        {{{"elements",
           {{{"type", "text"}, {"x", 40}, {"y", 40}, {"width", 600}, {"height", 80},
             {"text", "Lighthouse keepers rotate quarterly"}}}}}}}});
  ASSERT_TRUE(deck) << deck.error();
  auto pptx = documents::pptx_package_write(*deck);
  ASSERT_TRUE(pptx) << pptx.error();
  std::ofstream(made_ / "slides.pptx", std::ios::binary) << *pptx;
  ASSERT_NO_FATAL_FAILURE(make_legacy(docx, "doc"));
  ASSERT_NO_FATAL_FAILURE(make_legacy(xlsx, "xls"));
  ASSERT_NO_FATAL_FAILURE(make_legacy(made_ / "slides.pptx", "ppt"));
  const struct Case {
    const char* source;
    const char* package;
    std::vector<std::string> words;
  } cases[] = {
      {"memo.doc", "docx", {"Harbour", "survey", "seventeen", "anomalies."}},
      {"ledger.xls", "xlsx", {"Region", "Quota", "Northwind", "Copperfield"}},
      {"slides.ppt", "pptx", {"Lighthouse", "keepers", "rotate", "quarterly"}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(tarvo::testing::read_file(root_ / c.source).starts_with(documents::kCompoundFileSignature)) << c.source;
    for (const std::string_view target : {std::string_view(c.package), std::string_view("pdf")}) {
      SCOPED_TRACE(std::string(c.source) + " -> " + std::string(target));
      auto converted = convert(c.source, target);
      ASSERT_TRUE(converted) << converted.error();
      EXPECT_EQ((*converted)["status"], "converted");
      const fs::path written = root_ / fs::path(c.source).replace_extension(std::string(target));
      const std::string text = target == "pdf" ? documents::testing::pdf_text(written)
                                               : documents::shown_source_text(written).value_or("");
      if (target == "pdf") {
        EXPECT_TRUE(tarvo::testing::read_file(written).starts_with("%PDF"));
      }
      for (const std::string& word : c.words) EXPECT_NE(text.find(word), std::string::npos) << word << " in " << text;
    }
  }
  // the Word file's words also reach a target its package goes on to
  auto markdown = convert("memo.doc", "md");
  ASSERT_TRUE(markdown) << markdown.error();
  EXPECT_NE(tarvo::testing::read_file(root_ / "memo.md").find("seventeen anomalies"), std::string::npos);
}

// The gate gives LibreOffice a compound file only to save it as its
// package: for any other target it is refused, naming the user's file.
TEST_F(ConvertFileLegacy, TheGateRefusesACompoundFileForAnythingButItsPackage) {
  const fs::path docx = made_ / "note.docx";
  ASSERT_NO_FATAL_FAILURE(run_python("import docx\nd = docx.Document()\nd.add_paragraph('Plain note.')\nd.save('" +
                                     docx.string() + "')"));
  ASSERT_NO_FATAL_FAILURE(make_legacy(docx, "doc"));
  tarvo::testing::TempDir copies;
  auto gated = documents::gate_soffice_input(root_ / "note.doc", copies.path(), "note.doc");
  ASSERT_FALSE(gated);
  EXPECT_NE(gated.error().find("LibreOffice was not given note.doc"), std::string::npos) << gated.error();
  EXPECT_FALSE(fs::exists(copies / "note.doc"));
  // a compound file named as a package is told by its bytes, not its name
  fs::copy_file(root_ / "note.doc", root_ / "renamed.docx");
  auto renamed = documents::gate_soffice_input(root_ / "renamed.docx", copies.path());
  ASSERT_FALSE(renamed);
  EXPECT_NE(renamed.error().find("LibreOffice was not given renamed.docx"), std::string::npos) << renamed.error();
  EXPECT_FALSE(fs::exists(copies / "renamed.docx"));
}

// A Word file whose picture is a link to a file outside it (LibreOffice
// writes an INCLUDEPICTURE field for a linked picture): the picture is in
// no output, and the result names the link the gate took out.
TEST_F(ConvertFileLegacy, ALinkedOutsidePictureReachesNoOutput) {
  tarvo::testing::TempDir outside;
  std::ofstream(outside / "o.png", std::ios::binary) << documents::testing::write_solid_png(64, 64, 0x0033CCFF);
  const std::string picture = "file://" + fs::canonical(outside.path()).string() + "/o.png";
  std::ofstream(made_ / "linked.html") << "<html><body><p>Linked memo.</p><img src=\"" << picture
                                       << "\"></body></html>";
  ASSERT_NO_FATAL_FAILURE(make_legacy(made_ / "linked.html", "doc:MS Word 97"));
  ASSERT_NE(tarvo::testing::read_file(root_ / "linked.doc").find("o.png"), std::string::npos)
      << "LibreOffice's Word file does not link the picture";
  for (const char* target : {"pdf", "docx", "html"}) {
    SCOPED_TRACE(target);
    auto converted = convert("linked.doc", target);
    ASSERT_TRUE(converted) << converted.error();
    EXPECT_EQ((*converted)["left_out"], json(std::vector<std::string>{"image " + picture}));
    const fs::path written = root_ / (std::string("linked.") + target);
    if (std::string_view(target) == "pdf") {
      EXPECT_EQ(documents::testing::pdf_pictures(written), 0u);
      EXPECT_NE(documents::testing::pdf_text(written).find("Linked memo."), std::string::npos);
    } else if (std::string_view(target) == "html") {
      EXPECT_EQ(tarvo::testing::read_file(written).find("o.png"), std::string::npos);
    } else {
      auto archive = common::ZipArchive::open_file(written);
      ASSERT_TRUE(archive);
      for (std::size_t i = 0; i < archive->size(); ++i) {
        const std::string& name = archive->entries()[i].name;
        EXPECT_FALSE(name.starts_with("word/media/")) << name;
        EXPECT_EQ(archive->read_entry(i, 64 << 20).value_or("").find("o.png"), std::string::npos) << name;
      }
    }
  }
}

// The package is checked against the old file's own reader (catdoc's
// programs): the package LibreOffice would make holds the file's words, one
// that lost most of them is refused naming what it lost, for a Word and an
// Excel file. A deck has no reader: catppt finds no text in LibreOffice's.
TEST_F(ConvertFileLegacy, APackageIsCheckedWordForWordAgainstTheOldFilesOwnReader) {
  const std::string words = "Tidal gauges recorded seventeen anomalies near Copperfield lighthouse";
  for (const char* name : {"whole", "short"}) {
    const std::string text = std::string_view(name) == "whole" ? words : "Tidal gauges";
    const fs::path stem = made_ / name;
    ASSERT_NO_FATAL_FAILURE(run_python("import docx\nd = docx.Document()\nd.add_paragraph('" + text + "')\nd.save('" +
                                       stem.string() + ".docx')"));
    ASSERT_NO_FATAL_FAILURE(run_python("import openpyxl\nw = openpyxl.Workbook()\nw.active.append('" + text +
                                       "'.split())\nw.save('" + stem.string() + ".xlsx')"));
  }
  for (const char* package : {"docx", "xlsx"}) {
    SCOPED_TRACE(package);
    const std::string legacy = std::string(package).substr(0, 3);
    ASSERT_NO_FATAL_FAILURE(make_legacy(made_ / (std::string("whole.") + package), legacy));
    const fs::path source = root_ / ("whole." + legacy);
    ASSERT_TRUE(documents::legacy_text_reader(legacy));
    auto kept = documents::audit_legacy_package(source, made_ / (std::string("whole.") + package), "whole." + legacy);
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_FALSE(*kept) << **kept;
    auto lost = documents::audit_legacy_package(source, made_ / (std::string("short.") + package), "whole." + legacy);
    ASSERT_TRUE(lost) << lost.error();
    ASSERT_TRUE(*lost);
    EXPECT_NE((*lost)->find("of whole." + legacy + " shows 2 of the document's"), std::string::npos) << **lost;
    EXPECT_NE((*lost)->find("seventeen (1)"), std::string::npos) << **lost;
  }
  // the reader prints a field's instruction beside its result; those are
  // no words a package must hold
  std::ofstream(made_ / "links.html") << "<html><body><p>Visit <a href=\"http://127.0.0.1:9/survey/tides\">the "
                                         "harbour office</a> today.</p><p><a href=\"#top\">Back</a></p></body></html>";
  ASSERT_NO_FATAL_FAILURE(make_legacy(made_ / "links.html", "doc:MS Word 97"));
  auto links = convert("links.doc", "docx");
  ASSERT_TRUE(links) << links.error();
  EXPECT_EQ((*links)["status"], "converted");
  // a file its reader cannot read is refused, never passed unchecked
  std::ofstream(root_ / "broken.doc", std::ios::binary) << documents::kCompoundFileSignature << std::string(600, '\x7f');
  auto broken = documents::audit_legacy_package(root_ / "broken.doc", made_ / "whole.docx", "broken.doc");
  EXPECT_FALSE(broken && !*broken);
}

}  // namespace
}  // namespace tarvo::assistant

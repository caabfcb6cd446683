// Page rasterising: the resolution a document's page size asks for, the page
// files collected in page order, and the rasteriser run against the real
// pdftoppm and against stand-ins (scripts the test writes) that fail, write
// nothing or hang.

#include "documents/verification/page_rasterisation.hpp"
#include "documents/verification/pdf_rasteriser.hpp"

#include "common/config_env.hpp"
#include "common/files/zip.hpp"
#include "extract/tests/zip_builder.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <string>

namespace tarvo::documents {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using extract::testing::ZipPart;

// Follows a document's pages from page size to rendered image. Hand-written PDFs and tiny zips go
// into docx_raster_dpi, collect_rendered_pages and rasterise_document_pages, and then into the
// lower level of pdf_renderer_command and render_pdf_pages. Shell scripts named pdftoppm take the
// rasteriser's place where a failure, a hang or a record of the arguments is wanted. The last test
// changes the process-wide ConfigEnv and TMPDIR, so it has to put them back for the tests after
// it.
void write_file(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Adds the interpreter line, so `body` starts with its first command. The file must be executable,
// as it is started directly as a program.
fs::path write_script(const fs::path& path, const std::string& body) {
  write_file(path, "#!/bin/sh\n" + body);
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

// A PDF of `pages` empty Letter pages; poppler rebuilds the missing
// cross-reference table itself.
std::string blank_pdf(int pages) {
  std::string kids;
  // Page objects are numbered from 3, after the catalog (1) and the page tree (2): two pages give
  // the kids 3 0 R 4 0 R. The loop below has to number them in the same way.
  for (int i = 0; i < pages; ++i) kids += fmt::format("{} 0 R ", 3 + i);
  std::string pdf = "%PDF-1.4\n1 0 obj <</Type/Catalog/Pages 2 0 R>> endobj\n";
  pdf += fmt::format("2 0 obj <</Type/Pages/Kids[{}]/Count {}>> endobj\n", kids, pages);
  for (int i = 0; i < pages; ++i) {
    // 612 x 792 points, at 72 to the inch, is 8.5 x 11 inches.
    pdf += fmt::format("{} 0 obj <</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]>> endobj\n", 3 + i);
  }
  return pdf + "trailer <</Root 1 0 R>>\n%%EOF\n";
}

TEST(PageRasterisation, TheWordPageSizeChoosesTheResolution) {
  struct Case {
    const char* name;
    const char* entry;
    std::string xml;
    // Empty where no usable page size is found, which is not treated as an error.
    std::optional<std::uint32_t> dpi;
  };
  // Sizes are in twips, 1440 to the inch. The results fit a page held within 1600 x 2000 pixels:
  // Letter is 11 inches high and 2000 / 11 = 181.8 gives 182, while A4 landscape is 11.69 wide and
  // 1600 / 11.69 = 136.8 gives 137. The first w:pgSz decides, its attributes may come in either
  // order, and they must be in double quotes.
  const Case cases[] = {
      {"Letter", "word/document.xml", R"(<w:sectPr><w:pgSz w:w="12240" w:h="15840"/></w:sectPr>)", 182},
      {"A4, then landscape", "word/document.xml",
       R"(<w:pgSz w:w="11906" w:h="16838"/><w:pgSz w:w="16838" w:h="11906" w:orient="landscape"/>)", 171},
      {"A4 landscape", "word/document.xml", R"(<w:pgSz w:orient="landscape" w:w="16838" w:h="11906"/>)", 137},
      {"Legal", "word/document.xml", R"(<w:pgSz w:h="20160" w:w="12240">)", 143},
      {"single quotes", "word/document.xml", R"(<w:pgSz w:w='12240' w:h='15840'/>)", std::nullopt},
      {"another element name", "word/document.xml", R"(<w:pgSzX w:w="12240" w:h="15840"/>)", std::nullopt},
      {"a zero side", "word/document.xml", R"(<w:pgSz w:w="0" w:h="15840"/>)", std::nullopt},
      {"in another part", "word/header1.xml", R"(<w:pgSz w:w="12240" w:h="15840"/>)", std::nullopt},
  };
  testing::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir / "d.docx", extract::testing::build_zip({ZipPart(c.entry, c.xml)}));
    EXPECT_EQ(docx_raster_dpi(dir / "d.docx"), c.dpi);
  }
  // A file that is not a zip gives no resolution, just like a document without a page size.
  write_file(dir / "not.docx", "plain text");
  EXPECT_EQ(docx_raster_dpi(dir / "not.docx"), std::nullopt);
}

TEST(PageRasterisation, PagesAreCollectedInPageOrder) {
  testing::TempDir dir;
  // Written out of order, with a padded number that sorting by name would put first. The
  // capitalised prefix and extension, the PDF and the JSON are left out, so five of the nine names
  // remain.
  for (const char* name : {"page-10.png", "page-x.png", "page-02.png", "page-1.png", "PAGE-3.png", "page-4.PNG",
                           "deck.pdf", "receipt.json", "page-.png"}) {
    write_file(dir / name, "");
  }
  auto pages = collect_rendered_pages(dir.path());
  ASSERT_TRUE(pages) << pages.error();
  ASSERT_EQ(pages->size(), 5u);
  EXPECT_EQ((*pages)[0], dir / "page-1.png");
  EXPECT_EQ((*pages)[1], dir / "page-02.png");
  EXPECT_EQ((*pages)[2], dir / "page-10.png");
  // The unnumbered keep their listing order after the numbered ones.
  EXPECT_TRUE(((*pages)[3] == dir / "page-x.png" && (*pages)[4] == dir / "page-.png") ||
              ((*pages)[4] == dir / "page-x.png" && (*pages)[3] == dir / "page-.png"));
  // A missing folder is an error, not an empty list of pages.
  EXPECT_FALSE(collect_rendered_pages(dir / "missing"));
}

TEST(PageRasterisation, RendersEveryPageAndChecksSlidesAgainstPages) {
  testing::TempDir dir;
  write_file(dir / "deck.pdf", blank_pdf(2));
  std::vector<ZipPart> slides;
  for (int i = 1; i <= 3; ++i) slides.emplace_back(fmt::format("ppt/slides/slide{}.xml", i), "<p:sld/>");
  // Lies under the slides folder but is not a slide; counting it would make the finding below say
  // 4 and not 3.
  slides.emplace_back("ppt/slides/_rels/slide1.xml.rels", "");
  write_file(dir / "deck.pptx", extract::testing::build_zip(slides));
  fs::create_directories(dir / "qa");
  auto outcome = rasterise_document_pages(
      {.format = "pptx", .document = dir / "deck.pptx", .pdf = dir / "deck.pdf", .rasteriser = "/usr/bin/pdftoppm",
       .qa_dir = dir / "qa"});
  ASSERT_TRUE(outcome) << outcome.error();
  // Too few pages is a finding about the document, not a failure of the rasteriser: the two pages
  // drawn are still returned.
  EXPECT_FALSE(outcome->failed) << outcome->failure;
  EXPECT_EQ(outcome->pages, (std::vector<fs::path>{dir / "qa/page-1.png", dir / "qa/page-2.png"}));
  EXPECT_EQ(outcome->finding, "partial presentation render: expected 3 slides, got 2");
}

TEST(PageRasterisation, AFailingSilentOrHangingRasteriserIsReported) {
  struct Case {
    const char* name;
    const char* body;
    bool failed;
    const char* failure;
  };
  // $5 is the output prefix the rasteriser is given, so the first script leaves a page behind
  // before it fails, and that page must not be returned. Its error text is expected without the
  // surrounding spaces. Exiting with 0 and no pages is not a failure at this level, only an empty
  // list.
  const Case cases[] = {
      {"exit 1 after pages", "touch \"$5-1.png\"; echo '  broken pdf ' >&2; exit 1\n", true, "broken pdf"},
      {"exit 0, nothing written", "exit 0\n", false, ""},
      {"hangs past the deadline", "sleep 600\n", true, "timed out after 1 s"},
  };
  testing::TempDir dir;
  write_file(dir / "a.pdf", blank_pdf(1));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own output folder, so the page the first script leaves cannot turn up in a
    // later case.
    const fs::path qa = dir / c.name;
    fs::create_directories(qa);
    const fs::path fake = write_script(dir / "pdftoppm", c.body);
    auto outcome = rasterise_document_pages(
        {.format = "pdf", .document = dir / "a.pdf", .pdf = dir / "a.pdf", .rasteriser = fake, .qa_dir = qa,
         .deadline = 1s});
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->failed, c.failed);
    EXPECT_EQ(outcome->failure, c.failure);
    EXPECT_TRUE(outcome->pages.empty());
  }
}

TEST(PdfRasteriser, TheRasterScriptRunsWithTheRuntimesInterpreter) {
  testing::TempDir dir;
  fs::create_directories(dir / "bin/python/bin");
  EXPECT_EQ(pdf_renderer_command(dir / "bin/pdf-raster.py").error(), "Bundled PDF renderer Python is unavailable");
  // An empty file is enough, so what is tested is that the interpreter exists at this place beside
  // the script, not that it runs.
  write_file(dir / "bin/python/bin/python3", "");
  auto script = pdf_renderer_command(dir / "bin/pdf-raster.py");
  ASSERT_TRUE(script) << script.error();
  EXPECT_EQ(script->program, dir / "bin/python/bin/python3");
  // -I runs Python isolated from the user's environment and site packages, and -B keeps it from
  // writing bytecode files.
  EXPECT_EQ(script->arguments, (std::vector<std::string>{"-I", "-B", (dir / "bin/pdf-raster.py").string()}));
  // The script's name is matched by case: spelled otherwise, the path is taken as a program to run
  // directly, without arguments.
  auto other_case = pdf_renderer_command(dir / "bin/PDF-raster.py");
  ASSERT_TRUE(other_case);
  EXPECT_EQ(other_case->program, dir / "bin/PDF-raster.py");
  EXPECT_TRUE(other_case->arguments.empty());
  EXPECT_EQ(pdf_renderer_command("pdf-raster.py").error(), "Invalid PDF renderer path");
}

TEST(PdfRasteriser, RendersTheAskedRangeThroughTheRuntimesRasteriser) {
  testing::TempDir dir;
  write_file(dir / "r.pdf", blank_pdf(4));
  // Notes its arguments and then becomes the real pdftoppm, so one run shows both what was asked
  // for and real images.
  const fs::path recorder =
      write_script(dir / "pdftoppm", "echo \"$@\" > '" + (dir / "args").string() + "'\nexec /usr/bin/pdftoppm \"$@\"\n");
  common::ConfigEnv::instance().reset_for_tests({{"TARVO_PDFTOPPM", recorder.string()}});
  fs::create_directories(dir / "tmp");
  // Sends temporary files to an empty folder of the test's own, where the check at the end can see
  // anything left behind.
  testing::ScopedEnv tmpdir("TMPDIR", (dir / "tmp").string());
  auto images = render_pdf_pages(dir / "r.pdf", 3, 3, 2048);
  ASSERT_TRUE(images) << images.error();
  ASSERT_EQ(images->size(), 1u);
  // The scale applies to the longer side: a Letter page of 612 x 792 comes out about 1583 x 2048.
  EXPECT_EQ(std::max((*images)[0].width, (*images)[0].height), 2048u);
  std::ifstream args(dir / "args");
  std::string line;
  std::getline(args, line);
  // The line ends in a space because the output prefix follows, and the test leaves its name open.
  EXPECT_TRUE(line.starts_with("-png -scale-to 2048 -f 3 -l 3 " + (dir / "r.pdf").string() + " ")) << line;

  // Replaces the recorder at the same path, so the configured program now hangs without another
  // change to the settings.
  write_script(recorder, "sleep 600\n");
  auto hung = render_pdf_pages(dir / "r.pdf", 1, 1, 352, 1s);
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error(), "PDF render timed out");
  // Covers both renders: the finished one and the one that timed out must each have removed their
  // temporary files.
  EXPECT_TRUE(fs::is_empty(dir / "tmp"));
  // Later tests in this process use the same instance and must not find the path of a deleted
  // script in it.
  common::ConfigEnv::instance().reset_for_tests({});
}

}  // namespace
}  // namespace tarvo::documents

// The image tools' executors against a real store, real files and the
// loopback stand-in for the public web: argument checks before any fetch,
// what each tool writes, audits and attaches to the next input.

#include "assistant/chat/executors/image_executors.hpp"

#include "assistant/tests/chat_store_fixture.hpp"
#include "documents/tests/image_assets/image_source_fixture.hpp"
#include "documents/tests/images/image_fixtures.hpp"
#include "documents/tests/pdf_assets/pdf_report_fixture.hpp"
#include "tests/support/file_text.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tarvo::assistant::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Gives the tools a temporary folder registered as a workspace root, so the paths built by path()
// lie inside it.
class ImageTools : public ChatStoreTest {
 protected:
  void SetUp() override {
    ChatStoreTest::SetUp();
    root_ = fs::canonical(folder_.path());
    // A fatal failure inside a helper only leaves that helper, so this macro is needed to stop the
    // set-up as well.
    ASSERT_NO_FATAL_FAILURE(add_workspace_root(root_));
  }
  std::string path(std::string_view name) const { return (root_ / name).string(); }
  // Binary mode keeps the bytes exact. The temporary stream closes at the end of the statement, so
  // the file is complete before a tool reads it.
  void write(std::string_view name, const std::string& bytes) const {
    std::ofstream(root_ / name, std::ios::binary) << bytes;
  }
  // Returns the rows in the order they were written, so tests can compare the whole list and
  // notice extra rows too.
  std::vector<json> audit_rows() {
    std::vector<json> rows;
    auto statement = connection().prepare("SELECT detail_json FROM audit_log WHERE kind = 'file_mutation' ORDER BY id");
    while (statement && statement->step().value_or(false)) rows.push_back(json::parse(*statement->column_text(0)));
    return rows;
  }
  documents::testing::ImageWeb web_;
  tarvo::testing::TempDir folder_;
  fs::path root_;
};

TEST_F(ImageTools, ViewImageChecksTheFileAndKeepsTheExtensionsType) {
  // The same PNG bytes go under several names, so the reported type can only come from the
  // extension: shot.jpg is reported as image/jpeg.
  const std::string png = documents::testing::png_image(6, 4);
  write("shot.jpg", png);
  write("SHOT.PNG", png);
  write("scan.tiff", png);
  write("noext", png);
  write("notes.png", "just some text");
  std::string large = png;
  // Zero bytes after the image raise the size alone. 13,000,000 / 1,048,576 is about 12.4, the
  // figure in the expected message.
  large.resize(13'000'000, '\0');
  write("large.png", large);
  struct Case {
    json arguments;
    std::string error;  // empty: loaded
    const char* media_type;
  };
  // Extensions match in either case. A name without one is reported as a bare dot, and a path of
  // the wrong type or arguments that are not an object read as a missing path.
  const Case cases[] = {
      {{{"path", path("shot.jpg")}}, "", "image/jpeg"},
      {{{"path", path("SHOT.PNG")}}, "", "image/png"},
      {{{"path", path("scan.tiff")}}, "`.tiff` is not a viewable image. Supported: png, jpg, jpeg, gif, webp.", ""},
      {{{"path", path("noext")}}, "`.` is not a viewable image. Supported: png, jpg, jpeg, gif, webp.", ""},
      {{{"path", path("large.png")}},
       "image is 12.4 MB — too large to load (limit 12 MB). Ask the user to downscale it first.", ""},
      {{{"path", path("gone.png")}}, "image does not exist: " + path("gone.png"), ""},
      {{{"path", 7}}, "`path` required", ""},
      {json::array(), "`path` required", ""},
  };
  for (const Case& c : cases) {
    const auto result = run_view_image(connection(), c.arguments);
    if (c.error.empty()) {
      ASSERT_TRUE(result) << c.arguments << ": " << result.error();
      // The whole object is compared, so an added or dropped key fails the test. The path comes
      // back just as it was given.
      EXPECT_EQ(*result, json({{"__inject_image", true},
                               {"bytes", png.size()},
                               {"media_type", c.media_type},
                               {"path", c.arguments["path"]},
                               {"status", "loaded"}}));
    } else {
      ASSERT_FALSE(result) << c.arguments;
      EXPECT_EQ(result.error(), c.error);
    }
  }
  // Exactly 12 MiB is still loaded; the picture is judged by its header.
  std::string exact = png;
  // 12 x 1,048,576 = 12,582,912, so the limit itself is still allowed.
  exact.resize(12'582'912, '\0');
  write("exact.png", exact);
  const auto loaded = run_view_image(connection(), {{"path", path("exact.png")}});
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ((*loaded)["bytes"], 12'582'912);
  // This file passes the extension and size checks and fails on its content. Only the start of the
  // message is fixed here.
  const auto text = run_view_image(connection(), {{"path", path("notes.png")}});
  ASSERT_FALSE(text);
  EXPECT_TRUE(text.error().starts_with("invalid or unsupported image data: ")) << text.error();
}

TEST_F(ImageTools, DownloadImageChecksArgumentsBeforeAnyFetch) {
  // The image is really served and its address is valid, so a refusal below comes from the faulty
  // argument, and a fetch made too early would show in the count.
  web_.serve("/a.png", documents::testing::png_image(8, 8), "image/png");
  const std::string a = web_.url("/a.png");
  struct Case {
    json arguments;
    std::string error;
  };
  // Four alternatives are one too many, and a lone string in place of a list gets the same
  // message. A list with an entry that is not a string has its own message.
  const Case cases[] = {
      {{{"path", path("a.png")}, {"url", a}, {"alternate_urls", {a, a, a, a}}},
       "provide up to three alternative image sources"},
      {{{"path", path("a.png")}, {"url", a}, {"alternate_urls", "https://img.test/x"}},
       "provide up to three alternative image sources"},
      {{{"path", path("a.png")}, {"url", a}, {"alternate_urls", {a, 3}}}, "alternative source must be a URL"},
      {{{"path", path("a.jpg")}, {"url", a}},
       "Downloaded document imagery is normalized to .png; use a .png destination"},
      {{{"url", a}}, "path required"},
      {{{"path", path("a.png")}}, "url required"},
  };
  for (const Case& c : cases) {
    const auto refused = run_download_image(connection(), c.arguments);
    ASSERT_FALSE(refused) << c.arguments;
    EXPECT_EQ(refused.error(), c.error) << c.arguments;
  }
  EXPECT_EQ(web_.fetches("/a.png"), 0u);
  EXPECT_TRUE(audit_rows().empty());
}

TEST_F(ImageTools, DownloadImageSavesAuditsAndAttachesSmallImages) {
  web_.serve("/missing.png", "", "text/plain", 404);
  web_.serve("/a.jpg", documents::testing::jpeg_image(30, 20), "image/jpeg");
  // The failing address is given twice, as main address and as first alternative, and the JPEG
  // comes last. The pictures folder does not exist yet, so the tool has to create it.
  const auto saved = run_download_image(connection(), {{"path", path("pictures/a.png")},
                                                       {"url", web_.url("/missing.png")},
                                                       {"alternate_urls", {web_.url("/missing.png"), web_.url("/a.jpg")}},
                                                       {"overwrite", false}});
  ASSERT_TRUE(saved) << saved.error();
  // A repeated address is tried once, not once per mention.
  EXPECT_EQ(web_.fetches("/missing.png"), 1u);
  // Names the address that delivered the image, not the one asked for first.
  EXPECT_EQ((*saved)["source_url"], web_.url("/a.jpg"));
  EXPECT_EQ((*saved)["__inject_image"], true);
  // The source was a JPEG; the saved and attached file is a PNG.
  EXPECT_EQ((*saved)["media_type"], "image/png");
  EXPECT_EQ((*saved)["path"], path("pictures/a.png"));
  EXPECT_EQ(audit_rows(), std::vector<json>({{{"operation", "download_image"},
                                              {"path", path("pictures/a.png")},
                                              {"source", "assistant_chat"}}}));

  // Noise does not compress: its PNG is over 8 MiB and is not attached.
  std::vector<std::uint8_t> noise(std::size_t{1800} * 1800 * 3);
  std::uint32_t state = 12345;
  // The fixed seed gives the same noise on each run. Unsigned overflow wraps by definition, and
  // the top byte is taken because the low bits of such a generator repeat quickly.
  for (auto& sample : noise) sample = static_cast<std::uint8_t>((state = state * 1103515245u + 12345u) >> 24);
  web_.serve("/noise.png", documents::testing::write_png(1800, 1800, documents::testing::PngColour::kRgb, noise), "image/png");
  const auto large = run_download_image(connection(), {{"path", path("noise.png")}, {"url", web_.url("/noise.png")}});
  ASSERT_TRUE(large) << large.error();
  EXPECT_GT((*large)["bytes"].get<std::uint64_t>(), 8'388'608u);
  // The image is still saved and reported; it is merely not attached to the next input.
  EXPECT_FALSE(large->contains("__inject_image"));
  // Pins the length of the text, so a rewording that changes it fails here.
  EXPECT_EQ((*large)["review_required"].get<std::string>().size(), 302u);

  // Without alternatives (null) the one address is tried once.
  const auto alone = run_download_image(
      connection(), {{"path", path("b.png")}, {"url", web_.url("/missing.png")}, {"alternate_urls", nullptr}});
  ASSERT_FALSE(alone);
  // The count runs on through the test: one fetch from the first download and one from this.
  EXPECT_EQ(web_.fetches("/missing.png"), 2u);
  // A failed download must leave nothing at the destination.
  EXPECT_FALSE(fs::exists(root_ / "b.png"));
}

TEST_F(ImageTools, DownloadReportSavesOnlyPdfBodies) {
  web_.serve("/report", "%PDF-1.7\nbody", "application/pdf");
  web_.serve("/page", "<html>not a report</html>", "text/html");
  // The .PDF destination, in capitals too, selects the report path instead of the image path. The
  // body is then checked, so an HTML page is refused and no file is left.
  const auto refused = run_download_image(connection(), {{"path", path("report.PDF")}, {"url", web_.url("/page")}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Expected a PDF report up to 20 MiB");
  EXPECT_FALSE(fs::exists(root_ / "report.PDF"));

  // Reports ignore the alternatives, so even the number 5 passes, whereas an image download
  // refuses a value that is not a list.
  const auto saved = run_download_image(
      connection(), {{"path", path("report.PDF")}, {"url", web_.url("/report")}, {"alternate_urls", 5}});
  ASSERT_TRUE(saved) << saved.error();
  // The 13 bytes are 8 for "%PDF-1.7", 1 for the line break and 4 for "body".
  EXPECT_EQ(*saved, json({{"asset_url", web_.url("/report")},
                          {"bytes", 13},
                          {"kind", "source_pdf"},
                          {"next", kSavedReportNext},
                          {"source_path", path("report.PDF")},
                          {"source_url", web_.url("/report")}}));
  EXPECT_EQ(tarvo::testing::read_file(root_ / "report.PDF"), "%PDF-1.7\nbody");
  // An existing report is not replaced. The audit list below keeps its single row, so neither
  // refusal was recorded.
  const auto again = run_download_image(connection(), {{"path", path("report.PDF")}, {"url", web_.url("/report")}});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Report already exists. Inspect the saved PDF or choose a fresh path.");
  EXPECT_EQ(audit_rows(), std::vector<json>({{{"operation", "download_report"},
                                              {"path", path("report.PDF")},
                                              {"source", "assistant_chat"}}}));
}

TEST_F(ImageTools, DiscoverImageSources) {
  // Both the content type and the name are neutral, so the leading bytes must identify this as a
  // PDF.
  web_.serve("/report.bin", "%PDF-1.4 ...", "application/octet-stream");
  web_.serve("/page", R"(<img src="/v1/a.jpg" alt="A">)", "text/html; charset=utf-8");
  // 4 << 20 is 4 MiB of spaces, above the 3 MiB limit for a page.
  web_.serve("/big", "<html>" + std::string(4 << 20, ' ') + "</html>", "text/html");
  web_.serve("/plain", "<img src=x>", "text/plain");
  web_.redirect("/moved", "/v1/sub/page");
  web_.serve("/sub/page", R"(<img src="b.jpg">)", "text/html");
  // A lone E9 byte is a letter in Latin-1 but invalid as UTF-8, so the page cannot be decoded.
  web_.serve("/latin1", "<html>\xE9</html>", "text/html");
  struct Case {
    const char* route;
    std::string error;
  };
  // A page that is too large and one of the wrong type share a message; a decoding failure has its
  // own.
  const Case refusals[] = {{"/big", "Use a public HTML source page up to 3 MiB"},
                           {"/plain", "Use a public HTML source page up to 3 MiB"},
                           {"/latin1", "Cannot decode this source page"}};
  for (const Case& c : refusals) {
    const auto refused = run_discover_image_sources(connection(), {{"url", web_.url(c.route)}});
    ASSERT_FALSE(refused) << c.route;
    EXPECT_EQ(refused.error(), c.error) << c.route;
  }
  // A PDF answers with its own address under report_urls and no images key.
  EXPECT_EQ(*run_discover_image_sources(connection(), {{"url", web_.url("/report.bin")}}),
            json({{"report_urls", {web_.url("/report.bin")}}}));
  const auto page = run_discover_image_sources(connection(), {{"url", web_.url("/page")}});
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ((*page)["images"][0]["url"], web_.url("/a.jpg"));
  // Relative references resolve against the address after redirects.
  const auto moved = run_discover_image_sources(connection(), {{"url", web_.url("/moved")}});
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ((*moved)["source_url"], web_.url("/sub/page"));
  // Against /sub/page the reference b.jpg becomes /sub/b.jpg; against the address first asked for
  // it would have lost the sub folder.
  EXPECT_EQ((*moved)["images"][0]["url"], web_.url("/sub/b.jpg"));
  EXPECT_EQ(run_discover_image_sources(connection(), {{"url", "http://img.test/"}}).error(),
            "Image sources must use public HTTPS without credentials on port 443");
  EXPECT_EQ(run_discover_image_sources(connection(), json::object()).error(), "url required");
}

TEST_F(ImageTools, InspectPdfImagesReadsItsArgumentsThenSavesAndAudits) {
  fs::copy_file(documents::testing::pdf_reports().five_pages, root_ / "five.pdf");
  struct Case {
    json arguments;
    std::string error;
  };
  // These arguments are valid as they stand, so a refusal below is caused by what the case
  // changes.
  const json base = {{"source_path", path("five.pdf")}, {"path", path("sheet.png")}, {"mode", "sheet"}, {"page", 1}};
  // Works on a copy, so the base stays intact for the later calls. A null change stores null under
  // the key instead of removing it.
  const auto with = [&](json change) {
    json arguments = base;
    arguments.update(change);
    return arguments;
  };
  // Null counts as missing, while 0, negative and fractional pages are invalid. 4294967296 is
  // 2^32, one past the largest 32-bit unsigned value, and must be refused rather than wrap round
  // to 0.
  const Case cases[] = {
      {with({{"page", 0}}), "Invalid page"},
      {with({{"page", nullptr}}), "page required"},
      {with({{"page", -2}}), "Invalid page"},
      {with({{"page", 1.5}}), "Invalid page"},
      {with({{"end_page", 4294967296}}), "Invalid end_page"},
      {with({{"object_id", "4"}}), "Invalid object_id"},
      {with({{"path", path("five.pdf")}}), "Choose a separate PNG destination"},
      {with({{"mode", nullptr}}), "mode required"},
      {with({{"mode", "page"}, {"end_page", 2}}), "Only sheet accepts an end page and only photo accepts an object ID"},
      {with({{"source_path", 1}}), "source_path required"},
  };
  for (const Case& c : cases) {
    const auto refused = run_inspect_pdf_images(connection(), c.arguments);
    ASSERT_FALSE(refused) << c.arguments;
    EXPECT_EQ(refused.error(), c.error) << c.arguments;
  }
  // Runs after the refusals and without overwrite, so it would fail if one of them had left
  // sheet.png behind. The single audit row further down shows that they recorded nothing either.
  const auto sheet = run_inspect_pdf_images(connection(), base);
  ASSERT_TRUE(sheet) << sheet.error();
  EXPECT_EQ((*sheet)["width"], 1080);
  EXPECT_EQ((*sheet)["height"], 540);
  EXPECT_EQ((*sheet)["__inject_image"], true);
  EXPECT_EQ((*sheet)["review_required"], kPdfInspectionReview);
  EXPECT_EQ(audit_rows(), std::vector<json>({{{"operation", "inspect_pdf_images"},
                                              {"path", path("sheet.png")},
                                              {"source", "assistant_chat"}}}));
  // The same arguments now fail because the first call created the destination.
  const auto again = run_inspect_pdf_images(connection(), base);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Use a fresh destination or explicitly enable overwrite");
}

}  // namespace
}  // namespace tarvo::assistant::testing

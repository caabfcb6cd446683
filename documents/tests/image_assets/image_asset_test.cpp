// Image assets end to end against the stand-in: sources tried in order, a
// page followed to its preview, formats and sizes refused, and the PNG
// written with the source's layout.

#include "documents/image_assets/image_asset.hpp"
#include "documents/image_assets/png_samples.hpp"
#include "documents/image_assets/source_image.hpp"
#include "documents/tests/image_assets/image_source_fixture.hpp"
#include "documents/tests/images/image_fixtures.hpp"
#include "tests/support/file_text.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tarvo::documents::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

class ImageAsset : public ImageSourceTest {
 protected:
  tl::expected<json, std::string> acquire(const std::vector<std::string>& sources, const std::string& name,
                                          bool overwrite = false) {
    return acquire_image_asset(sources, temp_ / name, overwrite, network_);
  }
};

TEST_F(ImageAsset, DestinationChecksComeBeforeAnyFetch) {
  serve("/a.png", png_image(8, 8), "image/png");
  { std::ofstream(temp_ / "taken.png") << "old"; }
  struct Case {
    const char* name;
    std::string_view error;
  };
  // To std::filesystem a bare .png is a stem without an extension, and photo.pngx rules out a
  // check that merely finds .png inside the name. The name taken.png is well formed, so only the
  // file already there can refuse it.
  const Case cases[] = {{"photo.jpg", kUsePngDestination}, {"photo", kUsePngDestination},
                        {".png", kUsePngDestination},      {"photo.pngx", kUsePngDestination},
                        {"taken.png", kImageDestinationExists}};
  for (const Case& c : cases) {
    const auto refused = acquire({url("/a.png")}, c.name);
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error(), c.error) << c.name;
  }
  // The route is served, so a count of zero proves that all five refusals came before any request.
  EXPECT_EQ(fetches("/a.png"), 0u);
  const auto replaced = acquire({url("/a.png")}, "taken.png", true);
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_TRUE(acquire({url("/a.png")}, "photo.PNG"));
}

TEST_F(ImageAsset, TriesSourcesInOrderAndNormalisesToPng) {
  serve("/missing.jpg", "nope", "text/plain", 404);
  serve("/b.jpg", jpeg_image(40, 30), "image/jpeg");
  const auto result = acquire({url("/missing.jpg"), url("/b.jpg")}, "out.png");
  ASSERT_TRUE(result) << result.error();
  const std::string written = tarvo::testing::read_file(temp_ / "out.png");
  EXPECT_EQ((*result)["source_url"], url("/b.jpg"));
  EXPECT_EQ((*result)["asset_url"], url("/b.jpg"));
  // A source that was passed over is kept as its address, a colon and the reason, though the call
  // as a whole succeeds.
  EXPECT_EQ((*result)["failed_sources"],
            json::array({url("/missing.jpg") +
                         ": Image source returned HTTP 404; choose another source instead of retrying unchanged"}));
  EXPECT_EQ((*result)["content_type"], "image/png");
  // The size is that of the PNG on disk, not of the JPEG fetched.
  EXPECT_EQ((*result)["bytes"], written.size());
  EXPECT_EQ((*result)["width"], 40);
  EXPECT_EQ((*result)["height"], 30);
  // Only the length of this text is pinned, so a rewording that changes it must update the number.
  EXPECT_EQ((*result)["review_required"].get<std::string>().size(), 302u);
  const auto png = decode_png_samples(written);
  ASSERT_TRUE(png) << png.error();
  // Decoding the file again shows the JPEG's three 8-bit channels came through with no alpha
  // channel added.
  EXPECT_EQ(png->channels, 3);
  EXPECT_EQ(png->bit_depth, 8);
}

TEST_F(ImageAsset, EachSourceFailsWithItsOwnReason) {
  serve("/anim.gif", "GIF89a\x01\x00\x01\x00", "image/gif");
  // A page labelled as JPEG must fail as an image and not be searched for a preview.
  serve("/error.jpg", "<html><body>Server error</body></html>", "image/jpeg");
  // Neither the route nor the content type says PDF; only the leading bytes do.
  serve("/report", "%PDF-1.7\n...", "application/octet-stream");
  // The samples take just 60,000 bytes (20,000 x 1 x 3), so it is the width that stands out, not
  // the amount of data.
  serve("/wide.png", png_image(20'000, 1), "image/png");
  // The tags add 13 bytes to the padding, which puts the page 13 bytes past the limit.
  serve("/big-page", "<html>" + std::string(kMaxSourcePageBytes, ' ') + "</html>", "text/html; charset=utf-8");
  // In UTF-8 the byte E9 opens a three-byte sequence, which the tag after it cannot continue.
  serve("/latin1-page", "<html>\xE9</html>", "text/html");
  serve("/bare-page", "<html><body>no preview</body></html>", "text/html");
  struct Case {
    const char* route;
    std::string reason;
  };
  const Case cases[] = {
      {"/anim.gif", std::string(kUsePngJpegWebp)},
      {"/error.jpg", std::string(kNotSupportedImage)},
      {"/report", std::string(kSourceIsPdfReport)},
      {"/wide.png", std::string(kInvalidImagePrefix)},
      {"/big-page", std::string(kSourcePageTooLarge)},
      {"/latin1-page", std::string(kSourcePageNotUtf8)},
      {"/bare-page", std::string(kSourcePageNoPreview)},
  };
  for (const Case& c : cases) {
    const auto refused = acquire({url(c.route)}, "x.png");
    ASSERT_FALSE(refused) << c.route;
    // Only the start is compared, since a reason may go on after the part listed in the table.
    EXPECT_TRUE(refused.error().starts_with(std::string(kNoUsableImagePrefix) + url(c.route) + ": " + c.reason))
        << refused.error();
  }
  EXPECT_FALSE(fs::exists(temp_ / "x.png"));
  // When every source fails, the reasons are joined by semicolons in the order tried, behind a
  // single prefix.
  const auto both = acquire({url("/anim.gif"), url("/report")}, "x.png");
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error(), std::string(kNoUsableImagePrefix) + url("/anim.gif") + ": " + std::string(kUsePngJpegWebp) +
                              "; " + url("/report") + ": " + std::string(kSourceIsPdfReport));
}

TEST_F(ImageAsset, APageLeadsToItsPreviewsFinalAddress) {
  serve("/story", R"(<html><head><meta property="og:image" content="/v1/hero"></head></html>)",
        "text/html; charset=utf-8");
  redirect("/hero", "/v1/hero.png");
  serve("/hero.png", png16_image(12, 9), "image/png");
  // A page of exactly 1 MiB is still read.
  std::string page = R"(<meta property="og:image" content="/v1/hero.png">)";
  page.resize(kMaxSourcePageBytes, ' ');
  serve("/full-page", page, "text/html");
  const auto result = acquire({url("/story")}, "hero.png");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["source_url"], url("/story"));
  // This is where the redirect ended, not the /v1/hero that the page names.
  EXPECT_EQ((*result)["asset_url"], url("/hero.png"));
  const auto png = decode_png_samples(tarvo::testing::read_file(temp_ / "hero.png"));
  ASSERT_TRUE(png) << png.error();
  EXPECT_EQ(png->bit_depth, 16);
  EXPECT_EQ(png->channels, 3);
  EXPECT_TRUE(acquire({url("/full-page")}, "full.png"));
}

TEST(SourceImage, KeepsTheSampleLayoutAndChecksSizesFirst) {
  const auto sixteen = decode_source_image(png16_image(5, 4));
  ASSERT_TRUE(sixteen) << sixteen.error();
  EXPECT_EQ(decode_png_samples(sixteen->png)->bit_depth, 16);
  EXPECT_EQ(sixteen->width, 5u);
  // 8,000 x 8,000 RGB at 16 bits needs 384 MB: refused from the header.
  const std::string huge = with_png_size(png16_image(2, 2), 8000, 8000);
  const auto refused = decode_source_image(huge);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with(kInvalidImagePrefix)) << refused.error();
}

}  // namespace
}  // namespace tarvo::documents::testing

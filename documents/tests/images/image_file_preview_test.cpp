// Image files read under the size limit and made into PNG previews that fit
// the 1536-pixel box, as the windows and the image tool receive them.

#include "documents/images/image_file_preview.hpp"

#include "common/text/base64.hpp"
#include "documents/images/image_decode.hpp"
#include "documents/tests/images/image_fixtures.hpp"
#include "documents/tests/images/picture_claims.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::documents {
namespace {

constexpr std::string_view kPrefix = "data:image/png;base64,";

// The temporary stream closes at the end of the statement, so the whole file is on disk when this
// returns. Binary mode writes the image bytes untranslated.
void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The picture a preview data URL carries, after checking that it is a PNG.
RgbaImage preview_picture(const std::string& url) {
  // The checks here are EXPECT because gtest's ASSERT macros need a function returning void. The
  // message is cut to 40 characters, since a whole preview URL can be very long.
  EXPECT_TRUE(url.starts_with(kPrefix)) << url.substr(0, 40);
  auto bytes = common::base64_decode(std::string_view(url).substr(kPrefix.size()));
  EXPECT_TRUE(bytes) << bytes.error();
  // EXPECT does not stop the function, so a failed decode has to leave here before the dereference
  // below. The empty picture then fails the callers' size checks as well.
  if (!bytes) return {};
  const std::string png(bytes->begin(), bytes->end());
  EXPECT_TRUE(png.starts_with("\x89PNG\r\n\x1a\n"));
  auto image = decode_rgba_image(png);
  EXPECT_TRUE(image) << image.error();
  return image ? *image : RgbaImage{};
}

// Every byte is 0x80, alpha included. Widening to size_t comes first so that the product is not
// computed in 32 bits, where 32768 x 32768 x 4 would wrap to 0.
RgbaImage solid(std::uint32_t width, std::uint32_t height) {
  return {width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4, 0x80)};
}

// The longer side sets the scale for both sides: 4000x3000 scales by 1536 / 4000 = 0.384, and 3000
// * 0.384 = 1152. For 100x50 the factor is 15.36, so 50 becomes 768.
TEST(ImageFilePreviewTest, PreviewFitsTheBoxWithTheAspectRatioKept) {
  struct Case {
    std::uint32_t width, height;
    std::uint32_t preview_width, preview_height;
  };
  const Case cases[] = {
      {4000, 3000, 1536, 1152},  // shrunk
      {3000, 4000, 1152, 1536},
      {100, 50, 1536, 768},      // enlarged by the same rule
      {1536, 1536, 1536, 1536},  // kept
      {10000, 1, 1536, 1},       // a side that would round to 0 is 1
      {3, 2, 1536, 1024},
      {1537, 1, 1536, 1},
  };
  for (const Case& c : cases) {
    // The size is read back from the decoded PNG, so the test covers the picture actually encoded
    // and not just the computed size.
    const auto url = encode_image_preview(solid(c.width, c.height));
    ASSERT_TRUE(url) << url.error();
    const RgbaImage preview = preview_picture(*url);
    EXPECT_EQ(preview.width, c.preview_width) << c.width << "x" << c.height;
    EXPECT_EQ(preview.height, c.preview_height) << c.width << "x" << c.height;
  }
}

// This calls the size calculation alone, without pixels. The factors 0.375, 1.5 and 0.5 are exact
// in binary, so 1.5 and 2.5 are true ties that no floating-point error can tip. The 5x3072 case
// repeats the 2.5 tie on the width.
TEST(ImageFilePreviewTest, SidesRoundHalfAwayFromZero) {
  // 1536 / 4096 * 3 = 1.125 and * 6 = 2.25 (down); 1536 / 1024 * 1 = 1.5
  // (up); 1536 / 3072 * 5 = 2.5 (up, where rounding half to even gives 2).
  struct Case {
    std::uint32_t width, height;
    ImageSize expected;
  };
  const Case cases[] = {
      {4096, 3, {1536, 1}},
      {4096, 6, {1536, 2}},
      {1024, 1, {1536, 2}},
      {3072, 5, {1536, 3}},
      {5, 3072, {3, 1536}},
  };
  for (const Case& c : cases) {
    const ImageSize size = image_preview_size(c.width, c.height);
    EXPECT_EQ(size.width, c.expected.width) << c.width << "x" << c.height;
    EXPECT_EQ(size.height, c.expected.height) << c.width << "x" << c.height;
  }
}

TEST(ImageFilePreviewTest, ImageFilesOfAnyFormatBecomePngPreviews) {
  tarvo::testing::TempDir dir;
  write_file(dir / "photo.png", testing::write_solid_png(100, 50, 0x336699FFu));
  // A JPEG named like a PNG: the content decides, not the name.
  write_file(dir / "jpeg.png",
             testing::write_rgb_jpeg(400, 300, std::vector<std::uint8_t>(400 * 300 * 3, 0x40)));
  // The link must give the same preview size as its target, which shows that symbolic links are
  // followed.
  std::filesystem::create_symlink(dir / "photo.png", dir / "link.png");
  struct Case {
    std::string name;
    std::uint32_t width, height;
  };
  const Case cases[] = {{"photo.png", 1536, 768}, {"jpeg.png", 1536, 1152}, {"link.png", 1536, 768}};
  for (const Case& c : cases) {
    const auto url = image_file_preview(dir / c.name);
    ASSERT_TRUE(url) << c.name << ": " << url.error();
    const RgbaImage preview = preview_picture(*url);
    EXPECT_EQ(preview.width, c.width) << c.name;
    EXPECT_EQ(preview.height, c.height) << c.name;
  }
  // Scaling a single-colour picture leaves its colour unchanged, so the first pixel can be
  // compared exactly with the 0x336699 written above.
  const RgbaImage photo = preview_picture(*image_file_preview(dir / "photo.png"));
  // ASSERT ends the test here, because indexing an empty vector below would be undefined
  // behaviour.
  ASSERT_FALSE(photo.pixels.empty());
  EXPECT_EQ(photo.pixels[0], 0x33);
  EXPECT_EQ(photo.pixels[1], 0x66);
  EXPECT_EQ(photo.pixels[2], 0x99);
}

// Pictures of the formats an attachment refuses (TIFF, Radiance HDR, BMP,
// PNM, OpenEXR, ...) get no thumbnail either, however sound, before their
// decoders are asked: only the attachable four are shown.
TEST(ImageFilePreviewTest, PicturesThatCannotBeAttachedGetNoPreview) {
  tarvo::testing::TempDir dir;
  const std::pair<const char*, std::string> refused[] = {
      {"small.tiff", testing::tiff_file({{256, 4, 2}, {257, 4, 2}, {258, 3, 8}, {259, 3, 1}, {262, 3, 2},
                                         {273, 4, testing::tiff_data_at(9)}, {277, 3, 3}, {278, 4, 2}, {279, 4, 12}},
                                        std::string(12, '\x40'))},
      {"huge.tiff", testing::tiff_claiming(16384, 8192)},
      {"light.hdr", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 1\n\x80\x80\x80\x80"},
      {"small.bmp", testing::bmp_file(2, 2, 24, 0, std::string(16, '\x20'))},
      {"grey.pgm", "P5\n2 2\n255\n\x10\x40\x80\xff"},
  };
  for (const auto& [name, bytes] : refused) {
    SCOPED_TRACE(name);
    write_file(dir / name, bytes);
    // Comparing with the whole unexpected value checks both that the call fails and that its text
    // is kImageNotShown, not some decoder's message.
    EXPECT_EQ(image_file_preview(dir / name), tl::unexpected(std::string(kImageNotShown)));
  }
  // These small pictures are the counterpart: they show that the refusal above depends on the
  // format. Only success is checked, not the size.
  const std::pair<const char*, std::string> shown[] = {
      {"a.png", testing::write_solid_png(4, 4, 0x336699FFu)},
      {"a.jpg", testing::write_grey_jpeg(8, 8, std::vector<std::uint8_t>(64, 99))},
      {"a.gif", testing::gif_claiming(1, 1, 1, 1, false)},
  };
  for (const auto& [name, bytes] : shown) {
    SCOPED_TRACE(name);
    write_file(dir / name, bytes);
    EXPECT_TRUE(image_file_preview(dir / name));
  }
}

TEST(ImageFilePreviewTest, AFileThatIsNoImageFailsWithTheDecodersText) {
  tarvo::testing::TempDir dir;
  const std::string text = "just some notes, not a picture\n";
  write_file(dir / "x.png", text);
  // The expected text comes from the decoder itself, so rewording its message does not break this
  // test. The assertion below guards the call to error(), which is valid only on a failure.
  const auto decoded = decode_rgba_image(text);
  ASSERT_FALSE(decoded);
  EXPECT_EQ(image_file_preview(dir / "x.png"), tl::unexpected(decoded.error()));
}

TEST(ImageFilePreviewTest, ReadStopsAtFiftyMebibytes) {
  tarvo::testing::TempDir dir;
  // Sparse files: the size is what counts, not the content.
  std::ofstream(dir / "limit.bin").close();
  // Growing the empty file makes it read as zeros. The limit is inclusive: exactly
  // kMaxImageFileBytes must be read in full, and one byte more must be refused.
  std::filesystem::resize_file(dir / "limit.bin", kMaxImageFileBytes);
  std::ofstream(dir / "over.bin").close();
  std::filesystem::resize_file(dir / "over.bin", kMaxImageFileBytes + 1);

  const auto read = read_image_file(dir / "limit.bin");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->size(), kMaxImageFileBytes);
  EXPECT_EQ(read_image_file(dir / "over.bin"), tl::unexpected(std::string(kImageTooLarge)));
  // The literal pins the wording, while the line above compares with the constant. Together they
  // hold kImageTooLarge to this text and show that the preview passes the reader's error on.
  EXPECT_EQ(image_file_preview(dir / "over.bin"), tl::unexpected(std::string("image exceeds 50 MiB")));
}

TEST(ImageFilePreviewTest, OnlyRegularFilesAreRead) {
  tarvo::testing::TempDir dir;
  // A FIFO without a writer would block a plain open for ever.
  ASSERT_EQ(::mkfifo((dir / "pipe.png").c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "folder.png");
  struct Case {
    std::string name;
    std::string error;
  };
  // The numbers are the Linux codes EISDIR (21) and ENOENT (2), and missing.png is deliberately
  // never created. If the reader blocked on the pipe, the test would hang instead of failing.
  const Case cases[] = {
      {"pipe.png", "not a regular file"},
      {"folder.png", "Is a directory (os error 21)"},
      {"missing.png", "No such file or directory (os error 2)"},
  };
  // Both entry points must report the same text, so the preview may not reword or wrap what the
  // reader returns.
  for (const Case& c : cases) {
    EXPECT_EQ(read_image_file(dir / c.name), tl::unexpected(c.error)) << c.name;
    EXPECT_EQ(image_file_preview(dir / c.name), tl::unexpected(c.error)) << c.name;
  }
}

}  // namespace
}  // namespace tarvo::documents

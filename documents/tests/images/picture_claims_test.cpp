// Files of a few hundred bytes that claim a picture of 16384 x 16384 pixels,
// or one just inside the decoding budget: each is refused or decoded for
// about the cost of what it holds, not of what it claims, measured against
// decoding a real picture of 1024 x 1024 in the same run; and pictures
// decoded at once share one memory budget, given back with the pictures.

#include "documents/image_assets/png_samples.hpp"
#include "documents/images/image_decode.hpp"
#include "documents/images/picture_memory.hpp"
#include "documents/tests/images/image_fixtures.hpp"
#include "documents/tests/images/picture_claims.hpp"
#include "tests/support/peak_memory.hpp"

#include <gtest/gtest.h>

#include <webp/encode.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace tarvo::documents {
namespace {

// What one claim may grow the process's peak by.
constexpr std::uint64_t kClaimPeakKib = 32 * 1024;

using testing::fastest_seconds;

TEST(PictureClaims, AClaimCostsWhatTheFileHoldsNotWhatItsHeaderSays) {
  const std::string real = testing::write_solid_png(1024, 1024, 0x336699FF);
  const double reference = fastest_seconds([&] { EXPECT_TRUE(decode_rgba_image(real)); });
  // 11000 x 12000 is 132 million pixels: within the pixel limit, and for
  // most formats within the 512 MiB budget.
  for (const auto& [width, height] : {std::pair<uint16_t, uint16_t>{16384, 16384}, {11000, 12000}}) {
    for (const testing::PictureClaim& claim : testing::picture_claims(width, height)) {
      SCOPED_TRACE(::testing::Message() << claim.name << " claiming " << width << "x" << height);
      ASSERT_LT(claim.bytes.size(), 700u);
      ASSERT_TRUE(assistant::testing::reset_peak());
      const std::uint64_t before = assistant::testing::status_kib("VmRSS");
      std::string outcome;
      const double seconds = fastest_seconds([&] {
        const auto image = decode_rgba_image(claim.bytes);
        outcome = image ? "decoded" : image.error();
      });
      const std::uint64_t growth = assistant::testing::peak_growth_kib(before);
      EXPECT_LE(growth, kClaimPeakKib) << outcome;
      EXPECT_LE(seconds, reference) << outcome << ": " << seconds << " s, a real 1024x1024 PNG " << reference << " s";
      EXPECT_EQ(picture_memory_in_use(), 0u);
    }
  }
}

// What nine pictures decoded at once, as one round of view_image calls
// decodes them, may grow the process's peak by: half of what one 512 MiB
// picture would hold.
constexpr std::uint64_t kRoundPeakKib = 256 * 1024;

// Nine hostile files of each kind: each is refused from what it can hold,
// before its picture or the library's buffers are made, for no more than a
// real 1024x1024 PNG costs to decode in the same run; the nine decoded at
// once grow the peak by at most kRoundPeakKib.
TEST(PictureClaims, HostileFilesAreRefusedFromWhatTheirDataCanMake) {
  const std::string real = testing::write_solid_png(1024, 1024, 0x336699FF);
  const double reference = fastest_seconds([&] { EXPECT_TRUE(decode_rgba_image(real)); });
  for (const testing::HostileKind& kind : testing::hostile_pictures()) {
    SCOPED_TRACE(kind.kind);
    ASSERT_EQ(kind.files.size(), 9u);
    double slowest = 0;
    for (const testing::PictureClaim& file : kind.files) {
      SCOPED_TRACE(file.name);
      ASSERT_LT(file.bytes.size(), 700u);
      ASSERT_TRUE(assistant::testing::reset_peak());
      const std::uint64_t before = assistant::testing::status_kib("VmRSS");
      std::string outcome;
      const double seconds = fastest_seconds([&] {
        const auto image = decode_rgba_image(file.bytes);
        outcome = image ? "decoded" : image.error();
      });
      EXPECT_LE(assistant::testing::peak_growth_kib(before), kClaimPeakKib) << outcome;
      EXPECT_LE(seconds, reference) << outcome << ": " << seconds << " s, a real 1024x1024 PNG " << reference << " s";
      slowest = std::max(slowest, seconds);
      if (kind.kind != "header claims") {
        EXPECT_NE(outcome, "decoded");
      }
      EXPECT_NE(outcome, kPictureMemorySpent) << "refused for the budget, not from the file";
      EXPECT_EQ(picture_memory_in_use(), 0u);
    }
    ASSERT_TRUE(assistant::testing::reset_peak());
    const std::uint64_t before = assistant::testing::status_kib("VmRSS");
    std::vector<std::thread> round;
    for (const testing::PictureClaim& file : kind.files) {
      round.emplace_back([&file] { (void)decode_rgba_image(file.bytes); });
    }
    for (std::thread& call : round) call.join();
    const std::uint64_t growth = assistant::testing::peak_growth_kib(before);
    EXPECT_LE(growth, kRoundPeakKib) << growth << " KiB for nine at once";
    EXPECT_EQ(picture_memory_in_use(), 0u);
    RecordProperty(kind.kind + ": slowest against the real PNG", std::to_string(slowest / reference));
    RecordProperty(kind.kind + ": nine at once, peak growth KiB", std::to_string(growth));
  }
}

// The library's own buffers are charged to the shared budget before they
// are made: with room left for a picture's pixels and not for the buffers
// its library decodes it through, a real picture is refused with the
// budget's text, and decodes once the room is there.
TEST(PictureClaims, TheBudgetCountsTheLibrariesBuffers) {
  constexpr uint32_t kSide = 512;
  constexpr std::uint64_t kPixelBytes = std::uint64_t{kSide} * kSide * 4;
  const std::vector<uint8_t> rgba(kPixelBytes, 0x5A);
  uint8_t* encoded = nullptr;
  const std::size_t encoded_size = WebPEncodeLosslessRGBA(rgba.data(), kSide, kSide, kSide * 4, &encoded);
  const std::string webp(reinterpret_cast<const char*>(encoded), encoded_size);
  WebPFree(encoded);
  const std::string bmp =
      testing::bmp_file(kSide, kSide, 32, 0, std::string(reinterpret_cast<const char*>(rgba.data()), rgba.size()));
  const std::string tiff = testing::tiff_file({{256, 4, kSide},
                                               {257, 4, kSide},
                                               {258, 3, 8},
                                               {259, 3, 1},
                                               {262, 3, 2},
                                               {273, 4, testing::tiff_data_at(9)},
                                               {277, 3, 3},
                                               {278, 4, kSide},
                                               {279, 4, kSide * kSide * 3}},
                                              std::string(std::size_t{kSide} * kSide * 3, '\x5A'));
  const std::vector<uint8_t> rgb(std::size_t{kSide} * kSide * 3, 0x5A);
  const std::pair<const char*, std::string> cases[] = {
      {"PNG through libpng", testing::write_solid_png(kSide, kSide, 0x5A5A5AFF)},
      {"JPEG through libjpeg", testing::write_rgb_jpeg(kSide, kSide, rgb)},
      {"lossless WebP through libwebp", webp},
      {"BMP through stb_image", bmp},
      {"TIFF through libtiff", tiff},
  };
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    ASSERT_TRUE(decode_rgba_image(bytes)) << "the picture itself is sound";
    {
      // Room for the pixels and 1 KiB more.
      DecoderMemory elsewhere;
      ASSERT_TRUE(elsewhere.hold(kPictureMemoryBudget - kPixelBytes - 1024));
      const auto refused = decode_rgba_image(bytes);
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error(), kPictureMemorySpent);
      EXPECT_EQ(picture_memory_in_use(), elsewhere.held());
    }
    EXPECT_TRUE(decode_rgba_image(bytes));
    EXPECT_EQ(picture_memory_in_use(), 0u);
  }
}

// The reader that keeps a PNG's own samples (16-bit, grey) refuses the same
// claims from the header, before it makes the samples.
TEST(PictureClaims, TheSampleKeepingPngReaderRefusesClaimsBeforeMakingSamples) {
  for (const testing::PictureClaim& claim : testing::picture_claims(11000, 12000)) {
    if (claim.extension != "png" || !claim.bytes.starts_with("\x89PNG")) continue;
    SCOPED_TRACE(claim.name);
    ASSERT_TRUE(assistant::testing::reset_peak());
    const std::uint64_t before = assistant::testing::status_kib("VmRSS");
    const auto samples = decode_png_samples(claim.bytes);
    EXPECT_LE(assistant::testing::peak_growth_kib(before), kClaimPeakKib);
    ASSERT_FALSE(samples);
    EXPECT_EQ(samples.error(), "PNG image data is too short for a picture of 11000x12000 pixels");
  }
}

// What decoded pictures hold is charged while they live: a second picture
// that would take the shared budget past its 512 MiB is refused with a text
// that says so, and fits once the first is dropped.
TEST(PictureClaims, PicturesHeldAtOnceShareOneBudget) {
  RgbaImage first;
  {
    PictureRows rows(first, 8192, 8192);  // 256 MiB
    ASSERT_TRUE(rows.whole());
  }
  EXPECT_EQ(picture_memory_in_use(), std::uint64_t{8192} * 8192 * 4);
  RgbaImage second;
  {
    PictureRows rows(second, 8192, 8193);
    const auto refused = rows.whole();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kPictureMemorySpent);
    EXPECT_TRUE(rows.row(4000)) << "the rows that fit are still made";
    first = RgbaImage{};
    EXPECT_TRUE(rows.whole());
  }
  second = RgbaImage{};
  EXPECT_EQ(picture_memory_in_use(), 0u);
}

}  // namespace
}  // namespace tarvo::documents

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

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace tarvo::documents {
namespace {

// What one claim may grow the process's peak by.
constexpr std::uint64_t kClaimPeakKib = 32 * 1024;

double fastest_seconds(const std::function<void()>& run) {
  auto best = std::chrono::steady_clock::duration::max();
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    best = std::min(best, std::chrono::steady_clock::now() - start);
  }
  return std::chrono::duration<double>(best).count();
}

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
      const std::uint64_t growth = assistant::testing::status_kib("VmHWM") - before;
      EXPECT_LE(growth, kClaimPeakKib) << outcome;
      EXPECT_LE(seconds, reference) << outcome << ": " << seconds << " s, a real 1024x1024 PNG " << reference << " s";
      EXPECT_EQ(picture_memory_in_use(), 0u);
    }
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
    EXPECT_LE(assistant::testing::status_kib("VmHWM") - before, kClaimPeakKib);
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

#include "documents/images/model_image_preview.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "common/text/base64.hpp"
#include "documents/images/image_decode.hpp"
#include "documents/tests/images/image_fixtures.hpp"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime calls these hooks on every allocation it serves.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                                         void (*free_hook)(const volatile void*));
#endif

namespace tarvo::documents {
namespace {

using testing::PngColour;

// The largest single allocation the current thread makes while a probe is
// alive; unknown (nothing) in builds without the address sanitizer.
class AllocationProbe {
 public:
  AllocationProbe() {
#if defined(__SANITIZE_ADDRESS__)
    static const int installed = __sanitizer_install_malloc_and_free_hooks(on_allocation, on_release);
    (void)installed;
    largest_ = 0;
    watching_ = true;
#endif
  }
  ~AllocationProbe() { watching_ = false; }
  AllocationProbe(const AllocationProbe&) = delete;
  AllocationProbe& operator=(const AllocationProbe&) = delete;

  std::optional<std::size_t> largest() const {
#if defined(__SANITIZE_ADDRESS__)
    return largest_;
#else
    return std::nullopt;
#endif
  }

 private:
  static void on_allocation(const volatile void*, std::size_t size) {
    if (watching_) largest_ = std::max(largest_, size);
  }
  static void on_release(const volatile void*) {}

  static thread_local bool watching_;
  static thread_local std::size_t largest_;
};

thread_local bool AllocationProbe::watching_ = false;
thread_local std::size_t AllocationProbe::largest_ = 0;

struct OpenedPreview {
  std::string media_type;
  std::string bytes;
  RgbaImage image;
};

OpenedPreview open_preview(const EncodedPreview& preview) {
  OpenedPreview opened;
  const auto marker = preview.data_url.find(";base64,");
  EXPECT_TRUE(preview.data_url.starts_with("data:")) << preview.data_url.substr(0, 40);
  EXPECT_NE(marker, std::string::npos);
  if (marker == std::string::npos) return opened;
  opened.media_type = preview.data_url.substr(5, marker - 5);
  const auto bytes = common::base64_decode(std::string_view(preview.data_url).substr(marker + 8));
  EXPECT_TRUE(bytes) << bytes.error();
  if (!bytes) return opened;
  opened.bytes.assign(bytes->begin(), bytes->end());
  EXPECT_EQ(preview.byte_count, opened.bytes.size());
  auto image = decode_rgba_image(opened.bytes);
  EXPECT_TRUE(image) << image.error();
  if (image) opened.image = std::move(*image);
  return opened;
}

// A photo-like test card: colour ramps with a fine diagonal weave whose
// detail costs JPEG bytes at full size and averages away when shrunk.
std::vector<uint8_t> test_card(uint32_t width, uint32_t height, std::size_t samples, int weave_depth = 40) {
  std::vector<uint8_t> pixels(std::size_t{width} * height * samples, 255);
  uint8_t* out = pixels.data();
  for (uint32_t y = 0; y < height; ++y) {
    const int green = static_cast<int>(y * 175 / height) + 40;
    for (uint32_t x = 0; x < width; ++x, out += samples) {
      const uint32_t across = x > y ? x - y : y - x;
      const int weave = (((x + y) / 3 + across / 5) & 1) != 0 ? weave_depth : -weave_depth;
      const int values[3] = {static_cast<int>(x * 175 / width) + 40, green,
                             static_cast<int>((x + y) * 175 / (width + height)) + 40};
      for (int c = 0; c < 3; ++c) out[c] = static_cast<uint8_t>(std::clamp(values[c] + weave, 0, 255));
    }
  }
  return pixels;
}

std::string card_png(uint32_t width, uint32_t height) {
  return testing::write_png(width, height, PngColour::kRgb, test_card(width, height, 3));
}

std::string card_jpeg(uint32_t width, uint32_t height, int quality, std::string_view exif = {}) {
  return testing::write_rgb_jpeg(width, height, test_card(width, height, 3), quality, exif);
}

std::string solid_rgba(uint32_t width, uint32_t height, uint8_t alpha = 255) {
  std::vector<uint8_t> pixels(std::size_t{width} * height * 4, 200);
  for (std::size_t at = 3; at < pixels.size(); at += 4) pixels[at] = alpha;
  return testing::write_png(width, height, PngColour::kRgba, pixels);
}

std::string data_url_of(std::string_view media_type, std::string_view bytes) {
  return "data:" + std::string(media_type) + ";base64," + common::base64_encode(bytes);
}

TEST(EncodeModelImagePreview, LargePngBecomesAJpegWithinTheBudgetAndSideLimit) {
  const auto png = card_png(4000, 3000);
  ASSERT_GT(png.size(), 100'000u);
  const auto preview = encode_model_image_preview(png, 100'000, false);
  ASSERT_TRUE(preview);
  EXPECT_TRUE(preview->data_url.starts_with("data:image/jpeg;base64,"));
  EXPECT_LE(preview->byte_count, 100'000u);
  const auto opened = open_preview(*preview);
  EXPECT_EQ(opened.media_type, "image/jpeg");
  EXPECT_LE(std::max(opened.image.width, opened.image.height), kPreviewSideLimit);
  // The weave is too costly at 1536 pixels, so a smaller limit of the
  // series was taken, with the picture's proportions kept.
  EXPECT_LT(opened.image.width, kPreviewSideLimit);
  EXPECT_EQ(opened.image.width * 3, opened.image.height * 4);
}

TEST(EncodeModelImagePreview, ReusesFittingPngAndJpegFilesAndReencodesTheRest) {
  const auto jpeg = card_jpeg(1200, 800, 100, {});
  const auto smooth_jpeg = testing::write_rgb_jpeg(1200, 800, test_card(1200, 800, 3, 0), 100);
  const auto small_png = solid_rgba(40, 30);
  const auto wide_png = solid_rgba(1600, 10);
  ASSERT_GT(smooth_jpeg.size(), 100'000u);
  ASSERT_LT(smooth_jpeg.size(), kPreviewBudgetCeiling);
  struct Case {
    std::string name;
    std::string source;
    uint64_t budget;
    std::string media_type;
    uint32_t width;
    uint32_t height;
    bool reused;
  };
  const std::vector<Case> cases = {
      // The budget is lowered to the ceiling, which the file still fits.
      {"jpeg under a large budget", smooth_jpeg, 1'048'576, "image/jpeg", 1200, 800, true},
      // Too large for the budget: re-encoded, enlarged to the side limit.
      {"jpeg over the budget", smooth_jpeg, 100'000, "image/jpeg", 1536, 1024, false},
      {"png at the smallest budget", small_png, kMinPreviewBudget, "image/png", 40, 30, true},
      // Fits the budget, but is wider than the side limit.
      {"png wider than the limit", wide_png, 1'048'576, "image/jpeg", 1536, 10, false},
      {"jpeg over the ceiling", jpeg, 1'048'576, "image/jpeg", 0, 0, false},
  };
  for (const auto& c : cases) {
    const auto preview = encode_model_image_preview(c.source, c.budget, false);
    ASSERT_TRUE(preview) << c.name;
    EXPECT_LE(preview->byte_count, std::min(c.budget, kPreviewBudgetCeiling)) << c.name;
    const auto opened = open_preview(*preview);
    EXPECT_EQ(opened.media_type, c.media_type) << c.name;
    EXPECT_EQ(opened.bytes == c.source, c.reused) << c.name;
    if (c.reused) {
      EXPECT_EQ(preview->data_url, data_url_of(c.media_type, c.source)) << c.name;
    }
    if (c.width != 0) {
      EXPECT_EQ(opened.image.width, c.width) << c.name;
      EXPECT_EQ(opened.image.height, c.height) << c.name;
    }
  }
}

TEST(EncodeModelImagePreview, AnyTransparentPixelKeepsThePreviewPng) {
  // Wider than the side limit, so that neither file is reused.
  std::vector<uint8_t> pixels = test_card(2000, 20, 4, 0);
  const auto opaque = testing::write_png(2000, 20, PngColour::kRgba, pixels);
  pixels[(10 * 2000 + 1000) * 4 + 3] = 0;
  const auto one_hole = testing::write_png(2000, 20, PngColour::kRgba, pixels);
  struct Case {
    std::string name;
    std::string source;
    std::string media_type;
  };
  const std::vector<Case> cases = {{"alpha channel, all opaque", opaque, "image/jpeg"},
                                   {"one transparent pixel", one_hole, "image/png"}};
  for (const auto& c : cases) {
    const auto preview = encode_model_image_preview(c.source, 1'048'576, false);
    ASSERT_TRUE(preview) << c.name;
    const auto opened = open_preview(*preview);
    EXPECT_EQ(opened.media_type, c.media_type) << c.name;
    EXPECT_EQ(opened.image.width, 1536u) << c.name;
    EXPECT_EQ(opened.image.height, 15u) << c.name;
  }
}

TEST(EncodeModelImagePreview, ExifQuarterTurnIsMeasuredAndEncodedUpright) {
  // Stored 2000 x 1000 with a red left half and a blue right half; the
  // metadata asks for a clockwise quarter turn, so upright the picture is
  // 1000 x 2000 with red on top.
  const uint32_t width = 2000;
  const uint32_t height = 1000;
  std::vector<uint8_t> rgb;
  rgb.reserve(std::size_t{width} * height * 3);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const bool left = x < width / 2;
      rgb.insert(rgb.end(), {static_cast<uint8_t>(left ? 220 : 20), 20, static_cast<uint8_t>(left ? 20 : 220)});
    }
  }
  const auto jpeg = testing::write_rgb_jpeg(width, height, rgb, 90, testing::exif_with_orientation(6));
  const auto preview = encode_model_image_preview(jpeg, 1'048'576, false);
  ASSERT_TRUE(preview);
  const auto opened = open_preview(*preview);
  ASSERT_EQ(opened.image.width, 768u);
  ASSERT_EQ(opened.image.height, 1536u);
  const auto pixel = [&](uint32_t x, uint32_t y) { return &opened.image.pixels[(std::size_t{y} * 768 + x) * 4]; };
  EXPECT_GT(pixel(384, 100)[0], 180);  // top: red
  EXPECT_LT(pixel(384, 100)[2], 60);
  EXPECT_LT(pixel(384, 1400)[0], 60);  // bottom: blue
  EXPECT_GT(pixel(384, 1400)[2], 180);
  // A reused file keeps its metadata, so only an upright re-encoding would
  // show the model the picture the right way up.
  EXPECT_NE(opened.bytes, jpeg);
}

TEST(EncodeModelImagePreview, KeepingDimensionsMakesOneFullSizeAttempt) {
  const auto solid = solid_rgba(2000, 1600);
  ASSERT_LT(solid.size(), kPreviewBudgetCeiling);
  const auto reused = encode_model_image_preview(solid, kPreviewBudgetCeiling, true);
  ASSERT_TRUE(reused);
  EXPECT_EQ(reused->data_url, data_url_of("image/png", solid));

  // 1600 x 1600 of fine weave cannot fit 100,000 bytes at full size, while
  // a smaller rendition can.
  const auto woven = card_png(1600, 1600);
  EXPECT_FALSE(encode_model_image_preview(woven, 100'000, true));
  const auto shrunk = encode_model_image_preview(woven, 100'000, false);
  ASSERT_TRUE(shrunk);
  EXPECT_LE(open_preview(*shrunk).image.width, kPreviewSideLimit);

  // Transparent pixels at full size: a PNG rendition when it fits.
  const auto clear = solid_rgba(3000, 10, 0);
  const auto full = encode_model_image_preview(clear, kMinPreviewBudget, true);
  ASSERT_TRUE(full);
  const auto opened = open_preview(*full);
  EXPECT_EQ(opened.media_type, "image/png");
  EXPECT_EQ(opened.image.width, 3000u);
}

TEST(EncodeModelImagePreview, RefusesWithoutDecodingOrAllocatingThePicture) {
  const auto png = card_png(300, 200);
  const auto jpeg = card_jpeg(300, 200, 90);
  // The frame header (FF C0) holds the height and width after its length
  // and precision bytes.
  std::string huge_jpeg = jpeg;
  const auto frame = huge_jpeg.find("\xFF\xC0");
  ASSERT_NE(frame, std::string::npos);
  huge_jpeg.replace(frame + 5, 4, "\xFF\xF0\xFF\xF0");
  std::string oversized(kMaxPreviewSourceBytes + 1, '\0');
  oversized.replace(0, png.size(), png);
  struct Case {
    std::string name;
    std::string source;
    uint64_t budget;
  };
  const std::vector<Case> cases = {
      {"budget one byte short", png, kMinPreviewBudget - 1},
      {"png claiming 100000 x 100000", testing::with_png_size(png, 100'000, 100'000), 1'048'576},
      {"jpeg claiming 65520 x 65520", huge_jpeg, 1'048'576},
      {"source over 50 MiB", oversized, 1'048'576},
      {"not an image", "GIF89a but not really", 1'048'576},
      {"empty", "", 1'048'576},
  };
  for (const auto& c : cases) {
    AllocationProbe probe;
    EXPECT_FALSE(encode_model_image_preview(c.source, c.budget, false)) << c.name;
    // Far below the 240,000 bytes of the small picture's own pixels.
    if (auto largest = probe.largest()) {
      EXPECT_LT(*largest, 100'000u) << c.name;
    }
  }
  EXPECT_FALSE(encode_model_image_preview(png.substr(0, png.size() / 2), 1'048'576, false));
  // The same small picture with the smallest budget is encoded.
  EXPECT_TRUE(encode_model_image_preview(png, kMinPreviewBudget, false));
}

}  // namespace
}  // namespace tarvo::documents

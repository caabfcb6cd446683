// The roads that show a picture (the view_image check, the model's preview,
// the windows' preview, an image part re-encoded for sending) decode it once
// between them, and what they make from the kept decode is what they make
// from a fresh one.

#include "documents/images/shown_picture.hpp"

#include "common/text/base64.hpp"
#include "documents/images/decode/decode_work.hpp"
#include "documents/images/image_file_preview.hpp"
#include "documents/images/image_url_part.hpp"
#include "documents/images/model_image_preview.hpp"
#include "documents/images/picture_memory.hpp"
#include "documents/tests/images/image_fixtures.hpp"
#include "documents/tests/images/picture_claims.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <fstream>
#include <functional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace tarvo::documents {
namespace {

// Samples of a picture `width` wide with `channels` per pixel: smooth bands
// (so previews fit their budget at the first size) that each seed moves.
std::vector<uint8_t> pattern(uint32_t width, uint32_t height, uint32_t channels, unsigned seed) {
  std::vector<uint8_t> samples;
  samples.reserve(std::size_t{width} * height * channels);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      for (uint32_t c = 0; c < channels; ++c) {
        samples.push_back(static_cast<uint8_t>((x / 5 + y / 3 + c * 70 + seed * 11) & 0xFF));
      }
    }
  }
  return samples;
}

// What one road made of a picture, as text to compare: the data URL, or
// the refusal.
using Road = std::function<std::string(const std::string& bytes)>;

struct NamedRoad {
  const char* name;
  Road run;
};

std::vector<NamedRoad> roads(const tarvo::testing::TempDir& dir) {
  return {
      {"view_image's check",
       [](const std::string& bytes) { return preview_decode_failure(bytes).value_or("decodes"); }},
      {"the model's preview",
       [](const std::string& bytes) {
         auto preview = make_model_image_preview(bytes, kPreviewBudgetCeiling, false);
         return preview ? preview->data_url : preview.error().reason;
       }},
      {"the windows' preview",
       [&dir](const std::string& bytes) {
         const auto path = dir / "shown.picture";
         std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
         auto url = image_file_preview(path);
         return url ? *url : url.error();
       }},
      {"an image part sent",
       [](const std::string& bytes) {
         nlohmann::json part = {{"type", "input_image"},
                                {"image_url", "data:image/jpeg;base64," + common::base64_encode(bytes)}};
         uint64_t budget = kPreviewBudgetCeiling;
         if (!reencode_image_url_part(part, budget)) return std::string("not sent");
         return part["image_url"].get<std::string>();
       }},
  };
}

struct Picture {
  const char* name;
  std::function<std::string(unsigned seed)> make;
};

// Pictures larger than the shown side (a JPEG decoded at a reduced scale, a
// PNG scaled after its decode), one that fits, a picture stored upright by
// its EXIF orientation, and one that cannot be decoded. Each seed makes
// other bytes.
std::vector<Picture> pictures() {
  return {
      {"large JPEG",
       [](unsigned seed) { return testing::write_rgb_jpeg(2400, 1800, pattern(2400, 1800, 3, seed)); }},
      {"large PNG",
       [](unsigned seed) {
         return testing::write_png(2000, 900, testing::PngColour::kRgb, pattern(2000, 900, 3, seed));
       }},
      {"small PNG with transparency",
       [](unsigned seed) {
         return testing::write_png(300, 200, testing::PngColour::kRgba, pattern(300, 200, 4, seed));
       }},
      {"JPEG turned by EXIF",
       [](unsigned seed) {
         return testing::write_rgb_jpeg(1800, 1000, pattern(1800, 1000, 3, seed), 90,
                                        testing::exif_with_orientation(6));
       }},
      {"JPEG repeating a scan",
       [](unsigned seed) {
         return testing::repeat_last_scan(
             testing::progressive_flat_jpeg(static_cast<uint16_t>(512 + seed % 64), 512, false), 200);
       }},
  };
}

TEST(ShownPicture, EveryRoadAloneDecodesOnceAndAllTogetherDecodeOnce) {
  const tarvo::testing::TempDir dir;
  unsigned seed = 1;
  for (const Picture& picture : pictures()) {
    SCOPED_TRACE(picture.name);
    for (const NamedRoad& road : roads(dir)) {
      SCOPED_TRACE(road.name);
      const std::string bytes = picture.make(seed++);
      const uint64_t before = decodes_begun();
      (void)road.run(bytes);
      EXPECT_EQ(decodes_begun() - before, 1u) << "alone";
    }
    const std::string bytes = picture.make(seed++);
    const uint64_t before = decodes_begun();
    std::vector<std::string> made;
    for (const NamedRoad& road : roads(dir)) made.push_back(road.run(bytes));
    EXPECT_EQ(decodes_begun() - before, 1u) << "every road in turn";
    EXPECT_EQ(picture_memory_in_use(), 0u);
    if (std::string_view(picture.name) == "JPEG repeating a scan") {
      EXPECT_NE(made[0].find("scans repeat"), std::string::npos) << made[0];
      EXPECT_EQ(made[1], made[0]);
    } else {
      EXPECT_EQ(made[0], "decodes");
      EXPECT_TRUE(made[1].starts_with("data:image/")) << made[1].substr(0, 80);
      EXPECT_TRUE(made[2].starts_with("data:image/png;base64,")) << made[2].substr(0, 80);
      EXPECT_EQ(made[3], made[1]) << "the part sent is the model's preview";
    }
  }
}

// Each road makes from the decode other roads left what it makes from a
// decode of its own: nothing a road does to its picture (turning it upright,
// scaling it) reaches the kept one, and the same pixels in a file of other
// bytes, decoded first by another road, come out the same.
TEST(ShownPicture, AKeptDecodeMakesWhatAFreshOneMakes) {
  const tarvo::testing::TempDir dir;
  const auto all = roads(dir);
  const std::vector<uint8_t> rgb = pattern(1800, 1000, 3, 99);
  const std::string exif = testing::exif_with_orientation(6);
  const std::vector<uint8_t> samples = pattern(2000, 900, 3, 98);
  const auto png = [&](int level) {
    return testing::write_png(2000, 900, testing::PngColour::kRgb, samples, {.compression_level = level});
  };
  for (std::size_t road = 0; road < all.size(); ++road) {
    SCOPED_TRACE(all[road].name);
    const std::string turned = testing::write_rgb_jpeg(1800, 1000, rgb, 80 + static_cast<int>(road), exif);
    const std::string alone = all[road].run(turned);
    for (const NamedRoad& other : all) (void)other.run(turned);
    EXPECT_EQ(all[road].run(turned), alone) << "after the other roads";

    const std::string cold_bytes = png(1 + static_cast<int>(road));
    const std::string warm_bytes = png(5 + static_cast<int>(road));
    ASSERT_NE(cold_bytes, warm_bytes);
    const std::string cold = all[road].run(cold_bytes);
    for (std::size_t other = 0; other < all.size(); ++other) {
      if (other != road) (void)all[other].run(warm_bytes);
    }
    EXPECT_EQ(all[road].run(warm_bytes), cold) << "from another road's decode";
  }
}

TEST(ShownPicture, CallsAtOnceShareOneDecode) {
  const std::string bytes = testing::write_rgb_jpeg(2400, 1800, pattern(2400, 1800, 3, 7));
  const uint64_t before = decodes_begun();
  std::vector<const ShownPicture*> seen(8, nullptr);
  std::vector<std::thread> callers;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    callers.emplace_back([&, i] {
      auto shown = shown_picture(bytes);
      ASSERT_TRUE(shown) << shown.error();
      seen[i] = shown->get();
    });
  }
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(decodes_begun() - before, 1u);
  for (const ShownPicture* picture : seen) EXPECT_EQ(picture, seen.front());
  ASSERT_NE(seen.front(), nullptr);
  EXPECT_EQ(seen.front()->full_width, 2400u);
  EXPECT_EQ(seen.front()->image.width, kShownPictureSide);
  EXPECT_EQ(seen.front()->image.height, 1152u);
}

// A decode stopped or out of time says so for that call only: the next
// call decodes the picture.
TEST(ShownPicture, AStoppedOrLateDecodeIsNotKept) {
  const std::string bytes = testing::write_png(900, 700, testing::PngColour::kRgb, pattern(900, 700, 3, 5));
  std::stop_source stopped;
  stopped.request_stop();
  {
    const DecodeScope scope(stopped.get_token());
    const auto shown = shown_picture(bytes);
    ASSERT_FALSE(shown);
    EXPECT_EQ(shown.error(), kDecodeStopped);
  }
  {
    const DecodeScope scope(std::stop_token{}, std::chrono::nanoseconds(-1));
    const auto shown = shown_picture(bytes);
    ASSERT_FALSE(shown);
    EXPECT_TRUE(shown.error().starts_with(kDecodeTookTooLong)) << shown.error();
  }
  const uint64_t before = decodes_begun();
  const auto shown = shown_picture(bytes);
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_EQ((*shown)->image.width, 900u);
  EXPECT_EQ(decodes_begun() - before, 1u);
}

}  // namespace
}  // namespace tarvo::documents

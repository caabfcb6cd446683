// Pictures whose cost is in what the library inflates beside their pixels,
// through every road that decodes a picture (the decoder, the shown picture
// view_image and attachments draw on, a picture embedded in a Word
// document): each is refused from its header or decoded within the shared
// budget, and Stop ends a decode of one part way.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <fstream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "documents/images/decode/decode_work.hpp"
#include "documents/images/image_decode.hpp"
#include "documents/images/picture_memory.hpp"
#include "documents/images/shown_picture.hpp"
#include "documents/tests/images/costly_pictures.hpp"
#include "documents/writers/markdown_docx.hpp"
#include "tests/support/peak_memory.hpp"
#include "tests/support/temp_dir.hpp"

namespace tarvo::documents {
namespace {

// What a refusal from the header may grow the peak by, and what a decode
// may beyond the budget's bytes (the file, the test's copies).
constexpr std::uint64_t kRefusalPeakKib = 64 * 1024;
constexpr std::uint64_t kDecodePeakKib = kPictureMemoryBudget / 1024 + 64 * 1024;

struct Road {
  const char* name;
  std::function<std::string(const std::string& bytes)> decode;  // "decoded" or the refusal's text
};

std::vector<Road> roads(const tarvo::testing::TempDir& dir, const std::vector<std::string>& roots) {
  return {
      {"the decoder",
       [](const std::string& bytes) {
         const auto image = decode_rgba_image(bytes);
         return image ? std::string("decoded") : image.error();
       }},
      {"the shown picture",
       [](const std::string& bytes) {
         const auto shown = shown_picture(bytes);
         return shown ? std::string("decoded") : shown.error();
       }},
      {"a Word picture",
       [&dir, &roots](const std::string& bytes) {
         std::ofstream(dir / "picture.img", std::ios::binary | std::ios::trunc) << bytes;
         const auto docx = markdown_document_bytes("![p](picture.img)", MarkdownImageScope{dir.path(), roots});
         return docx ? std::string("decoded") : docx.error();
       }},
  };
}

TEST(CostlyPictures, EveryRoadRefusesFromTheHeaderOrDecodesWithinTheBudget) {
  tarvo::testing::TempDir dir;
  const std::vector<std::string> roots = {dir.path().string()};
  for (const testing::CostlyPicture& picture : testing::costly_pictures()) {
    SCOPED_TRACE(picture.name);
    for (const Road& road : roads(dir, roots)) {
      SCOPED_TRACE(road.name);
      ASSERT_TRUE(assistant::testing::reset_peak());
      const std::uint64_t before = assistant::testing::status_kib("VmRSS");
      const std::string outcome = road.decode(picture.bytes);
      const std::uint64_t growth = assistant::testing::peak_growth_kib(before);
      if (picture.refusal.empty()) {
        EXPECT_EQ(outcome, "decoded");
        EXPECT_LE(growth, kDecodePeakKib) << growth << " KiB";
      } else {
        // Word's side limit may come first, also from the header.
        EXPECT_TRUE(outcome.find(picture.refusal) != std::string::npos ||
                    outcome.find("pixels a side") != std::string::npos)
            << outcome;
        EXPECT_LE(growth, kRefusalPeakKib) << growth << " KiB";
      }
      EXPECT_EQ(picture_memory_in_use(), 0u);
    }
  }
}

// The channels' cost is what refuses: the same files with R, G, B and A
// alone decode, and a file of many channels within the bounds decodes to
// the values of its colour channels.
TEST(CostlyPictures, OpenExrIsRefusedForItsChannelsAndDecodesWithinThem) {
  const auto rgba = decode_rgba_image(testing::exr_with_channels(16, 16, 0, false, 16384));
  if (!rgba) {
    EXPECT_FALSE(rgba.error().starts_with("OpenEXR image stores")) << rgba.error();
    EXPECT_FALSE(rgba.error().starts_with("OpenEXR image inflates")) << rgba.error();
  }
  // 40 half channels, and 8 float channels at 16384 wide: 8 MiB for each
  // chunk of 16 rows, as much as one read may inflate.
  for (const auto& [width, extra, half] : {std::tuple{1024, 36, true}, std::tuple{16384, 4, false}}) {
    const auto many = decode_rgba_image(testing::exr_with_channels(width, 64, extra, half));
    ASSERT_TRUE(many) << many.error();
    EXPECT_EQ(many->width, static_cast<uint32_t>(width));
    // 0.25 linear is sRGB 137.
    const std::size_t last = std::size_t{4} * (std::size_t(width) * 63 + 1000);
    EXPECT_EQ(many->pixels[last], 137);
    EXPECT_EQ(many->pixels[last + 3], 255);
  }
  struct Case {
    int width, extra;
    bool half;
    const char* refusal;
  };
  const Case cases[] = {
      {64, 100, false, "OpenEXR image stores 416 bytes a pixel in 104 channels"},
      {16384, 5, false, "OpenEXR image inflates 9 MiB of its 9 channels for every 16 rows, more than the 8 MiB"},
  };
  for (const Case& c : cases) {
    const auto refused = decode_rgba_image(testing::exr_with_channels(16, 16, c.extra, c.half, c.width));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with(c.refusal)) << refused.error();
  }
  // A picture of one pixel in tiles of 65536x65536, which the library
  // would set aside whole: the header alone, written by hand.
  const auto attribute = [](std::string_view name, std::string_view type, const std::string& value) {
    std::string out = std::string(name) + '\0' + std::string(type) + '\0';
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(value.size() >> (8 * i)));
    return out + value;
  };
  std::string tiled("\x76\x2F\x31\x01\x02\x02\0\0", 8);
  tiled += attribute("channels", "chlist", std::string("R\0\x01\0\0\0\0\0\0\0\x01\0\0\0\x01\0\0\0\0", 19));
  tiled += attribute("dataWindow", "box2i", std::string(16, '\0'));
  tiled += attribute("tiles", "tiledesc", std::string("\0\0\x01\0\0\0\x01\0\0", 9));
  tiled += std::string(9, '\0');
  const auto refused = decode_rgba_image(tiled);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "OpenEXR image's tiles of 65536x65536 pixels exceed the limit of 134217728 pixels");
}

// Stop requested once a decode holds memory ends it in a fraction of what
// the whole decode takes.
TEST(CostlyPictures, StopEndsEachDecodePartWay) {
  for (const testing::CostlyPicture& picture : testing::costly_pictures()) {
    if (!picture.refusal.empty()) continue;
    SCOPED_TRACE(picture.name);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(decode_rgba_image(picture.bytes));
    const auto whole = std::chrono::steady_clock::now() - start;
    const testing::StoppedDecode stopped = testing::decode_stopped_part_way(picture.bytes, whole);
    // A decode that ended before its stop was asked for took less.
    EXPECT_LE(stopped.after_stop, whole / 4) << stopped.outcome;
    if (stopped.outcome != "decoded") {
      EXPECT_EQ(stopped.outcome, kDecodeStopped);
    }
    EXPECT_EQ(picture_memory_in_use(), 0u);
  }
}

}  // namespace
}  // namespace tarvo::documents

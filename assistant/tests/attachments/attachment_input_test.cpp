// Stored attachments as content parts of the model input: which PNGs are
// reduced and to what size, which pictures pass byte for byte, file parts
// for everything else, and a changed copy refused.

#include "assistant/attachments/attachment_input.hpp"

#include "assistant/attachments/attachment_store.hpp"
#include "common/text/base64.hpp"
#include "documents/images/image_decode.hpp"
#include "documents/images/image_encode.hpp"
#include "documents/tests/images/image_fixtures.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <string>
#include <vector>

namespace tarvo::assistant {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class AttachmentInputTest : public ::testing::Test {
 protected:
  // A record as the store makes it, over a copy the test writes: the input
  // part checks the copy against the record, not against the store's folder.
  Attachment stored(const std::string& name, const std::string& mime, const std::string& bytes) {
    const fs::path path = temp_ / (std::to_string(count_++) + "-" + name);
    std::ofstream(path, std::ios::binary) << bytes;
    return Attachment{.id = attachment_digest(name, bytes), .name = name, .path = path.string(), .mime = mime,
                      .size = bytes.size()};
  }

  tarvo::testing::TempDir temp_;
  int count_ = 0;
};

std::string url_bytes(const json& part, std::string_view prefix) {
  const std::string url = part.contains("image_url") ? part["image_url"] : part["file_data"];
  EXPECT_TRUE(url.starts_with(prefix)) << url.substr(0, 40);
  auto decoded = common::base64_decode(std::string_view(url).substr(prefix.size()));
  EXPECT_TRUE(decoded) << decoded.error();
  return decoded ? std::string(decoded->begin(), decoded->end()) : std::string();
}

// A JPEG whose frame header claims `width` x `height`: the input part never
// decodes a JPEG, so only its bytes matter.
std::string jpeg_claiming(uint16_t width, uint16_t height) {
  std::string jpeg = documents::testing::write_grey_jpeg(8, 8, std::vector<uint8_t>(64, 128));
  const std::size_t frame = jpeg.find("\xFF\xC0");
  EXPECT_NE(frame, std::string::npos);
  jpeg[frame + 5] = static_cast<char>(height >> 8);
  jpeg[frame + 6] = static_cast<char>(height & 0xFF);
  jpeg[frame + 7] = static_cast<char>(width >> 8);
  jpeg[frame + 8] = static_cast<char>(width & 0xFF);
  return jpeg;
}

TEST_F(AttachmentInputTest, PngsOutsideTheirBoxAreReducedAndOthersPassUnchanged) {
  struct Case {
    std::string label;
    std::string mime;
    std::string bytes;
    // The size of the PNG sent; none when the stored bytes are sent.
    std::optional<std::vector<uint32_t>> reduced;
  };
  const auto png = [](uint32_t width, uint32_t height) {
    return documents::testing::write_solid_png(width, height, 0x406080FF, /*compression_level=*/1);
  };
  // Never decoded: an animation control chunk says it is animated.
  const std::string animated = documents::testing::with_png_size(
      documents::testing::insert_png_chunk(png(2, 2), "acTL", std::string("\0\0\0\2\0\0\0\0", 8)), 5000, 5000);
  const std::vector<Case> cases = {
      {"landscape one pixel too wide", "image/png", png(2049, 1280), std::vector<uint32_t>{2048, 1279}},
      {"portrait", "image/png", png(1300, 2048), std::vector<uint32_t>{1280, 2016}},
      {"square takes the landscape box", "image/png", png(4000, 4000), std::vector<uint32_t>{1280, 1280}},
      {"landscape that fits", "image/png", png(2048, 1280), std::nullopt},
      {"portrait that fits", "image/png", png(1280, 2048), std::nullopt},
      {"animated 5000 x 5000", "image/png", animated, std::nullopt},
      {"a 6000 x 4000 JPEG", "image/jpeg", jpeg_claiming(6000, 4000), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto part = attachment_input_part(stored("picture", c.mime, c.bytes));
    ASSERT_TRUE(part) << part.error();
    EXPECT_EQ((*part)["type"], "input_image");
    EXPECT_EQ((*part)["detail"], "auto");
    EXPECT_EQ(part->size(), 3u);
    const std::string sent = url_bytes(*part, "data:" + c.mime + ";base64,");
    if (!c.reduced) {
      EXPECT_EQ(sent, c.bytes);
      continue;
    }
    auto image = documents::decode_rgba_image(sent);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(std::vector<uint32_t>({image->width, image->height}), *c.reduced);
    EXPECT_EQ(std::vector<uint8_t>(image->pixels.begin(), image->pixels.begin() + 4),
              (std::vector<uint8_t>{0x40, 0x60, 0x80, 0xFF}));
  }
}

TEST_F(AttachmentInputTest, AReducedPngIsTurnedUprightAfterScaling) {
  // 3000 x 1000, left half black, right half white, stored lying on its
  // side: a quarter turn clockwise shows it upright.
  documents::RgbaImage image{.width = 3000, .height = 1000, .pixels = {}};
  image.pixels.resize(std::size_t{image.width} * image.height * 4, 255);
  for (uint32_t y = 0; y < image.height; ++y) {
    for (uint32_t x = 0; x < image.width / 2; ++x) {
      std::fill_n(image.pixels.begin() + (std::size_t{y} * image.width + x) * 4, 3, 0);
    }
  }
  auto png = documents::encode_png(image);
  ASSERT_TRUE(png);
  const std::string rotated = documents::testing::insert_png_chunk(*png, "eXIf", documents::testing::exif_with_orientation(6).substr(6));
  auto part = attachment_input_part(stored("side.png", "image/png", rotated));
  ASSERT_TRUE(part) << part.error();
  auto sent = documents::decode_rgba_image(url_bytes(*part, "data:image/png;base64,"));
  ASSERT_TRUE(sent) << sent.error();
  // Fitted as 2048 x 683, then turned.
  ASSERT_EQ(std::vector<uint32_t>({sent->width, sent->height}), std::vector<uint32_t>({683, 2048}));
  // The black half is now on top.
  EXPECT_EQ(sent->pixels[0], 0);
  EXPECT_EQ(sent->pixels[(std::size_t{2047} * sent->width) * 4], 255);
}

TEST_F(AttachmentInputTest, OtherTypesAreFileParts) {
  const std::string pdf = "%PDF-1.7\n";
  auto part = attachment_input_part(stored("Report.pdf", "application/pdf", pdf));
  ASSERT_TRUE(part) << part.error();
  EXPECT_EQ(part->dump(), json({{"file_data", "data:application/pdf;base64," + common::base64_encode(pdf)},
                                {"filename", "Report.pdf"},
                                {"type", "input_file"}})
                              .dump());
  EXPECT_EQ(part->begin().key(), "file_data");  // members in key order

  auto markdown = attachment_input_part(stored("notes.md", "text/plain", "# Notes\n"));
  ASSERT_TRUE(markdown) << markdown.error();
  EXPECT_EQ(url_bytes(*markdown, "data:text/plain;base64,"), "# Notes\n");
}

TEST_F(AttachmentInputTest, AChangedCopyGivesNoPart) {
  Attachment notes = stored("notes.md", "text/plain", "# Notes\n");
  std::ofstream(notes.path, std::ios::binary) << "# Nites\n";
  EXPECT_EQ(attachment_input_part(notes).error(), "Attachment was modified: notes.md");

  // A PNG record whose copy is no PNG fails with the reader's text.
  const Attachment broken = stored("broken.png", "image/png", "not a png at all");
  EXPECT_EQ(attachment_input_part(broken).error(), "not a PNG file");
}

}  // namespace
}  // namespace tarvo::assistant

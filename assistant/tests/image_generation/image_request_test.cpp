// The checks a generate_image call passes before anything is sent: the
// arguments, the output path and the input images, each failure with its
// own text and nothing written.

#include "assistant/image_generation/image_request.hpp"

#include "documents/tests/images/image_fixtures.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <webp/encode.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::assistant {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using documents::testing::PngColour;

// Feeds prepare_image_request JSON arguments and checks either the prepared record or the error
// text. Pictures are built in memory, written below a temporary root and named in the arguments by
// absolute path. Larger groups of inputs stand in tables whose rows hold the input and the
// expected outcome, with a loop that names the row in a failure message. Nothing here talks to a
// backend or a journal.
void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Half-transparent in each pixel, as alpha gets 0x80 like the colours. The vector needs four
// samples per pixel: 8x4 takes 128.
std::string rgba_png(uint32_t width, uint32_t height) {
  return documents::testing::write_png(width, height, PngColour::kRgba, std::vector<uint8_t>(width * height * 4, 0x80));
}

// Three samples per pixel and no alpha. The value 0x40 matters beyond this function: the `tRNS`
// chunk in the mask test names exactly this colour.
std::string rgb_png(uint32_t width, uint32_t height) {
  return documents::testing::write_png(width, height, PngColour::kRgb, std::vector<uint8_t>(width * height * 3, 0x40));
}

std::string lossless_webp(int width, int height) {
  const std::vector<uint8_t> rgba(static_cast<std::size_t>(width * height * 4), 0x7F);
  uint8_t* out = nullptr;
  // The fourth argument is the length of a row in bytes, 32 for a width of 8. libwebp allocates
  // the output itself, so it is copied into the string and then given back with WebPFree.
  const std::size_t size = WebPEncodeLosslessRGBA(rgba.data(), width, height, width * 4, &out);
  std::string bytes(reinterpret_cast<const char*>(out), size);
  WebPFree(out);
  return bytes;
}

class ImageRequestTest : public ::testing::Test {
 protected:
  // Resolving symbolic links lets the tests compare output paths with paths built from root_.
  void SetUp() override { root_ = fs::canonical(dir_.path()).string(); }

  // Passes root_ as the single root. Tests that need several roots, or none, call
  // prepare_image_request directly.
  tl::expected<PreparedImageRequest, std::string> prepare(const json& arguments,
                                                          std::optional<std::string_view> conversation = "conv-1") {
    return prepare_image_request(arguments, std::vector<std::string>{root_}, conversation);
  }

  // Makes an absolute path, because relative ones are refused before other path checks could be
  // reached.
  std::string at(const std::string& name) const { return (fs::path(root_) / name).string(); }

  tarvo::testing::TempDir dir_;
  std::string root_;
};

TEST_F(ImageRequestTest, ArgumentsFailTheirFirstCheckInOrder) {
  const std::string ok_path = at("out.png");
  const std::string request_fields =
      "`prompt`, `path`, `reference_images`, `mask`, `size`, `quality`, `background`, `output_format`";
  // None of the seventeen files exists, so getting the error about their number shows that they
  // are counted before one is opened.
  std::vector<std::string> seventeen(17, at("missing.png"));
  std::string two_byte_prompt;
  // 32000 characters but 64000 bytes: this prompt passes only if the limit counts characters.
  for (int i = 0; i < 32000; ++i) two_byte_prompt += "\xC3\xA4";
  struct Case {
    const char* name;
    json arguments;
    std::optional<std::string> error;  // none: the request passes
  };
  // Rows with two wrong values show which check comes first: format `PNG` with background `x`
  // reports the format, quality `best` with size `1x1` the quality. Option values are
  // case-sensitive, so `Auto` and `Transparent` fail, while the file extension is not, so
  // `out.JPG` passes. A file named just `.png` counts as having no extension. A null counts as
  // absent for `size`, but for `prompt` it is a type error.
  const Case cases[] = {
      {"nulls and a blank mask take the defaults", {{"prompt", "a cat"}, {"size", nullptr}, {"mask", "  "}}, {}},
      {"an unknown member", {{"prompt", "a cat"}, {"seed", 5}},
       "image request: unknown field `seed`, expected one of " + request_fields},
      {"no prompt", {{"size", "auto"}}, "image request: missing field `prompt`"},
      {"a prompt of the wrong type", {{"prompt", 5}}, "image request: invalid type: integer `5`, expected a string"},
      {"a null prompt is not tidied away", {{"prompt", nullptr}},
       "image request: invalid type: unit value, expected a string"},
      {"not an object", "a cat", "image request: invalid type: string \"a cat\", expected struct Request"},
      {"32000 characters", {{"prompt", std::string(2 * 16000, 'a')}}, {}},
      {"32000 two-byte characters", {{"prompt", two_byte_prompt}}, {}},
      {"32001 characters", {{"prompt", std::string(32001, 'a')}}, std::string(kPromptLengthRefused)},
      {"spaces only", {{"prompt", " \t\u3000"}}, std::string(kPromptLengthRefused)},
      {"an empty prompt", {{"prompt", ""}}, std::string(kPromptLengthRefused)},
      {"format before background", {{"prompt", "a"}, {"output_format", "PNG"}, {"background", "x"}},
       std::string(kOutputFormatRefused)},
      {"transparent jpeg", {{"prompt", "a"}, {"output_format", "jpeg"}, {"background", "transparent"}},
       std::string(kTransparentNeedsAlphaFormat)},
      {"transparent png", {{"prompt", "a"}, {"background", "transparent"}}, {}},
      {"transparent webp", {{"prompt", "a"}, {"output_format", "webp"}, {"background", "transparent"}}, {}},
      {"Transparent", {{"prompt", "a"}, {"background", "Transparent"}}, std::string(kBackgroundRefused)},
      {"opaque", {{"prompt", "a"}, {"background", "opaque"}, {"quality", "xhigh"}}, {}},
      {"Auto quality", {{"prompt", "a"}, {"quality", "Auto"}}, std::string(kQualityRefused)},
      {"quality before size", {{"prompt", "a"}, {"quality", "best"}, {"size", "1x1"}}, std::string(kQualityRefused)},
      {"seventeen references, none there", {{"prompt", "a"}, {"reference_images", seventeen}},
       std::string(kTooManyReferenceImages)},
      {"a mask without a reference", {{"prompt", "a"}, {"mask", at("mask.png")}}, std::string(kMaskNeedsReference)},
      {"a reference of the wrong type", {{"prompt", "a"}, {"reference_images", {1}}},
       "image request: invalid type: integer `1`, expected a string"},
      {"out.JPG for jpeg", {{"prompt", "a"}, {"output_format", "jpeg"}, {"path", at("out.JPG")}}, {}},
      {"out.jpeg for jpeg", {{"prompt", "a"}, {"output_format", "jpeg"}, {"path", at("out.jpeg")}}, {}},
      {"out.png for webp", {{"prompt", "a"}, {"output_format", "webp"}, {"path", ok_path}},
       std::string(kOutputExtensionMismatch)},
      {"a file named .png", {{"prompt", "a"}, {"path", at(".png")}}, std::string(kOutputExtensionMismatch)},
      {"a relative path", {{"prompt", "a"}, {"path", "out.png"}},
       "path must be absolute (after `~` expansion). Got: out.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto prepared = prepare(c.arguments);
    if (c.error) {
      ASSERT_FALSE(prepared);
      // The whole text is compared, so rewording an error means changing its row too.
      EXPECT_EQ(prepared.error(), *c.error);
    } else {
      EXPECT_TRUE(prepared) << prepared.error();
    }
  }
  // Checking writes nothing, not even the default folder.
  EXPECT_TRUE(fs::is_empty(root_));
}

TEST_F(ImageRequestTest, SizesAreAutoOrMultiplesOfSixteenUpTo3840) {
  struct Case {
    const char* size;
    bool passes;
  };
  // 1000 fails because 62 * 16 = 992 leaves 8 over; 4096 is a multiple of 16 but above 3840. One
  // leading plus per number is accepted, two are not. 4294967312 is 2^32 + 16 and would pass as 16
  // if the number were cut to 32 bits.
  const Case cases[] = {
      {"auto", true},           {"16x16", true},      {"3840x3840", true}, {"+1024x1024", true},
      {"1024x+16", true},       {"1024X1024", false}, {"0x512", false},    {"1000x1000", false},
      {"4096x1024", false},     {"1024x", false},     {"x1024", false},    {" 1024x1024", false},
      {"1024x1024x2", false},   {"++16x16", false},   {"+x16", false},     {"-16x16", false},
      {"4294967312x16", false}, {"Auto", false},      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const auto prepared = prepare({{"prompt", "a"}, {"size", c.size}});
    if (c.passes) {
      ASSERT_TRUE(prepared) << prepared.error();
      // The size is kept as written: `+1024x1024` does not lose its plus sign.
      EXPECT_EQ(prepared->request.size, c.size);
    } else {
      ASSERT_FALSE(prepared);
      EXPECT_EQ(prepared.error(), kSizeRefused);
    }
  }
}

TEST_F(ImageRequestTest, TheRecordKeepsWhatWasGivenAndDefaultsTheRest) {
  const auto prepared = prepare({{"prompt", "  a cat "}, {"size", nullptr}, {"mask", " "}, {"path", nullptr}});
  ASSERT_TRUE(prepared) << prepared.error();
  const Request& request = prepared->request;
  // The prompt keeps its outer spaces, though a prompt of nothing but spaces is refused.
  EXPECT_EQ(request.prompt, "  a cat ");
  EXPECT_EQ(request.size, "auto");
  EXPECT_EQ(request.quality, "auto");
  EXPECT_EQ(request.background, "auto");
  EXPECT_EQ(request.output_format, "png");
  // Holds the path as the caller gave it, so it stays empty here; the path chosen by default is in
  // `output_path`.
  EXPECT_FALSE(request.path);
  EXPECT_FALSE(request.mask);
  EXPECT_TRUE(request.reference_images.empty());
  EXPECT_TRUE(prepared->reference_images.empty());
  // `request.mask` above is the path from the arguments, this one the bytes read from the file.
  EXPECT_FALSE(prepared->mask);
}

TEST_F(ImageRequestTest, TheDefaultPathLiesInTheChatFolderOfTheFirstRoot) {
  tarvo::testing::TempDir second;
  // The second root is there to show that the first one is used.
  const std::vector<std::string> roots = {root_, second.path().string()};
  struct Case {
    std::optional<std::string_view> conversation;
    std::string format;
    std::string folder;
  };
  // The space, the two-byte letter and the slash each become one underscore, hence three in a row.
  const Case cases[] = {
      {"Projekt \xC3\x84/1", "png", "Projekt___1"},
      {std::nullopt, "jpeg", "chat"},
      {"abc-XYZ_09", "webp", "abc-XYZ_09"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const auto prepared = prepare_image_request({{"prompt", "a"}, {"output_format", c.format}}, roots, c.conversation);
    ASSERT_TRUE(prepared) << prepared.error();
    const fs::path& path = prepared->output_path;
    EXPECT_EQ(path.parent_path(), fs::path(root_) / "Tarvo" / "generated_images" / c.folder);
    const std::string name = path.filename().string();
    const std::string stem = "image-";
    const std::string extension = "." + c.format;
    ASSERT_TRUE(name.starts_with(stem) && name.ends_with(extension)) << name;
    // Removes both ends: for `image-123.png` that is 13 - 6 - 4 = 3 characters from position 6.
    // The check above it guarantees that both ends are there.
    const std::string digits = name.substr(stem.size(), name.size() - stem.size() - extension.size());
    EXPECT_GE(digits.size(), 19u) << name;  // nanoseconds since 1970, this century
    EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << name;
  }
  // Without a root there is no place for a default path, so this fails although the arguments are
  // fine.
  const auto none = prepare_image_request({{"prompt", "a"}}, {}, std::nullopt);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), kNoImageRoot);
}

TEST(ImageChatKey, KeepsOneHundredCharactersAndReplacesAllButAsciiLettersDigitsAndDashes) {
  struct Case {
    std::optional<std::string_view> id;
    std::string key;
  };
  // The two-byte letter is the hundredth character. Cutting at 100 bytes would split it, while
  // cutting at 100 characters keeps it as one underscore and drops `tail`.
  const std::string long_id = std::string(99, 'a') + "\xC3\x84" + "tail";
  // The emoji takes four bytes and also becomes a single underscore.
  const Case cases[] = {
      {"Projekt \xC3\x84/1", "Projekt___1"},
      {std::nullopt, "chat"},
      {"a.b\\c\xF0\x9F\x98\x80", "a_b_c_"},
      {long_id, std::string(99, 'a') + "_"},
  };
  for (const Case& c : cases) EXPECT_EQ(image_chat_key(c.id), c.key);
}

TEST_F(ImageRequestTest, PathsOutsideTheRootsOrTakenAreRefused) {
  fs::create_directory(fs::path(root_) / "folder.png");
  write_file(fs::path(root_) / "taken.png", "x");
  tarvo::testing::TempDir elsewhere;

  // A folder takes a path just as a file does.
  for (const char* name : {"taken.png", "folder.png"}) {
    const auto prepared = prepare({{"prompt", "a"}, {"path", at(name)}});
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error(), kOutputExists) << name;
  }
  const auto outside = prepare({{"prompt", "a"}, {"path", (elsewhere / "out.png").string()}});
  ASSERT_FALSE(outside);
  // Only the start is compared, as the text goes on after the colon.
  EXPECT_TRUE(outside.error().starts_with("path outside authorized roots: ")) << outside.error();
  // Refusals leave what was there alone.
  EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 2);
  EXPECT_EQ(fs::file_size(fs::path(root_) / "taken.png"), 1u);
}

TEST_F(ImageRequestTest, ReferenceImagesAreToldByTheirContentAndKeptAsRead) {
  const std::string png = rgba_png(8, 4);
  const std::string jpeg = documents::testing::write_grey_jpeg(8, 4, std::vector<uint8_t>(32, 0x20));
  const std::string webp = lossless_webp(8, 4);
  write_file(fs::path(root_) / "photo.jpg", png);  // a PNG under a JPEG name
  write_file(fs::path(root_) / "b.jpeg", jpeg);
  write_file(fs::path(root_) / "c.webp", webp);

  const auto prepared =
      prepare({{"prompt", "a"}, {"reference_images", {at("photo.jpg"), at("b.jpeg"), at("c.webp")}}});

  ASSERT_TRUE(prepared) << prepared.error();
  ASSERT_EQ(prepared->reference_images.size(), 3u);
  EXPECT_EQ(prepared->reference_images[0].media_type, "image/png");
  // Equality with the written bytes shows that references are passed on as they are and not
  // encoded again.
  EXPECT_EQ(prepared->reference_images[0].bytes, png);
  EXPECT_EQ(prepared->reference_images[1].media_type, "image/jpeg");
  EXPECT_EQ(prepared->reference_images[1].bytes, jpeg);
  EXPECT_EQ(prepared->reference_images[2].media_type, "image/webp");
  EXPECT_EQ(prepared->reference_images[2].bytes, webp);
}

TEST_F(ImageRequestTest, UnreadableOrForeignReferenceImagesAreRefused) {
  const std::string png = rgba_png(8, 4);
  // The length is given because the data contains zero bytes, at which a plain C string would end.
  // The 13 bytes are the signature and the screen descriptor for 8x4, enough to be recognised as a
  // GIF and refused for its format.
  write_file(fs::path(root_) / "anim.gif", std::string("GIF89a\x08\x00\x04\x00\x00\x00\x00;", 13));
  write_file(fs::path(root_) / "notes.png", "plain text, no picture");
  // Twenty bytes end inside the PNG header: 8 of signature, 4 of length, 4 of type and 4 of width,
  // with the height gone.
  write_file(fs::path(root_) / "cut.png", png.substr(0, 20));
  // Claims 20000x20000, 400 million pixels, over pixel data made for 8x4.
  write_file(fs::path(root_) / "huge.png", documents::testing::with_png_size(png, 20000, 20000));
  tarvo::testing::TempDir elsewhere;
  // The same valid PNG as above, so its location is the one reason left to refuse it.
  write_file(elsewhere / "outside.png", png);
  struct Case {
    std::string path;
    std::string error_start;
  };
  const Case cases[] = {
      {at("anim.gif"), std::string(kReferenceFormatRefused)},
      {at("notes.png"), std::string(kInvalidReferenceImage)},
      {at("cut.png"), std::string(kInvalidReferenceImage)},
      {at("huge.png"), std::string(kInvalidReferenceImage)},
      {at("missing.png"), "No such file or directory"},
      {(elsewhere / "outside.png").string(), "path outside authorized roots: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto prepared = prepare({{"prompt", "a"}, {"reference_images", {c.path}}});
    ASSERT_FALSE(prepared);
    EXPECT_TRUE(prepared.error().starts_with(c.error_start)) << prepared.error();
  }
}

TEST_F(ImageRequestTest, AMaskIsAPngWithAlphaOfTheFirstReferenceImagesSize) {
  // The two references differ in size, so that a mask compared with the second would fail where it
  // should pass.
  write_file(fs::path(root_) / "first.png", rgb_png(8, 4));
  write_file(fs::path(root_) / "second.png", rgb_png(3, 3));
  const std::string good = rgba_png(8, 4);
  write_file(fs::path(root_) / "good.png", good);
  // A colour picture whose transparency chunk makes one colour clear
  // decodes with alpha.
  const std::string keyed = documents::testing::insert_png_chunk(rgb_png(8, 4), "tRNS", std::string("\0\x40\0\x40\0\x40", 6));
  // For an RGB picture the chunk holds three 16-bit values, here 0x0040 each. That is the colour
  // of each pixel rgb_png() makes, so the decoded mask is clear throughout.
  write_file(fs::path(root_) / "keyed.png", keyed);
  // This one and the next each miss one condition: here the size fits but there is no alpha, there
  // the alpha is present but the width is 7 instead of 8. Both get the same error.
  write_file(fs::path(root_) / "rgb.png", rgb_png(8, 4));
  write_file(fs::path(root_) / "narrow.png", rgba_png(7, 4));
  // Has the right size, so what is refused here is the file type, with a text of its own.
  write_file(fs::path(root_) / "mask.jpg", documents::testing::write_grey_jpeg(8, 4, std::vector<uint8_t>(32, 0)));
  // The last 20 bytes are the 12-byte end chunk and 8 bytes before it. The header with size and
  // colour type stays whole, so the fault lies in the rest of the file.
  write_file(fs::path(root_) / "cut.png", good.substr(0, good.size() - 20));
  struct Case {
    const char* mask;
    // None: the mask is kept as read; empty: the decoder's own text.
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"good.png", {}},
      {"keyed.png", {}},
      {"rgb.png", std::string(kMaskMismatch)},
      {"narrow.png", std::string(kMaskMismatch)},
      {"mask.jpg", std::string(kMaskNotPng)},
      // The decoder's own text, with no prefix of this stage.
      {"cut.png", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    const auto prepared =
        prepare({{"prompt", "a"}, {"reference_images", {at("first.png"), at("second.png")}}, {"mask", at(c.mask)}});
    if (!c.error) {
      ASSERT_TRUE(prepared) << prepared.error();
      std::ifstream in(fs::path(root_) / c.mask, std::ios::binary);
      // The mask is compared with the file on disk, which shows that it was not encoded again. The
      // `{}` is the end-of-stream iterator.
      EXPECT_EQ(prepared->mask, std::string(std::istreambuf_iterator<char>(in), {}));
      continue;
    }
    ASSERT_FALSE(prepared);
    // The decoder's wording is not pinned here. The row requires that there is some text and that
    // it starts with neither the mask error nor the reference error.
    if (c.error->empty()) {
      EXPECT_FALSE(prepared.error().empty());
      EXPECT_FALSE(prepared.error().starts_with(kMaskMismatch)) << prepared.error();
      EXPECT_FALSE(prepared.error().starts_with(kInvalidReferenceImage)) << prepared.error();
    } else {
      EXPECT_EQ(prepared.error(), *c.error);
    }
  }
}

}  // namespace
}  // namespace tarvo::assistant

/*
 * Checks how a picture held as a data URL in a tool's JSON output becomes a user message for the
 * model, how the payload is then swapped for a marker, how a downloaded file is flagged, and how
 * one image part is re-encoded. The tests that need a real picture share one fixture, passed from
 * wide_png() through png_data_url() into screenshot_output(). The two functions that re-encode
 * take a byte budget by reference, so each call gets its own variable: success lowers it by the
 * size of the decoded JPEG, and refusal must leave it as it was.
 */
#include "documents/images/tool_output_images.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/text/base64.hpp"
#include "documents/images/image_url_part.hpp"
#include "documents/tests/images/image_fixtures.hpp"

namespace tarvo::documents {
namespace {

using nlohmann::json;

// A 2000 x 4 opaque PNG: wider than the side limit, so every preview of it
// is a fresh JPEG of 1536 x 3.
std::string wide_png() {
  // Three bytes a pixel give 2000 * 4 * 3 = 24,000 bytes. Scaling the long side to 1536 takes the
  // height from 4 to 3.07, hence 3.
  return testing::write_png(2000, 4, testing::PngColour::kRgb, std::vector<uint8_t>(2000 * 4 * 3, 90));
}

std::string png_data_url() { return "data:image/png;base64," + common::base64_encode(wide_png()); }

// A null context leaves the member out altogether, while an empty string is not null and is still
// written, which is how the tests tell a missing caption from an empty one.
json screenshot_output(json context = nullptr) {
  json output = {{"__inject_image_data_url", true}, {"data_url", png_data_url()}, {"ok", true}};
  if (!context.is_null()) output["image_context"] = std::move(context);
  return output;
}

TEST(InjectImagePreview, AttachesTheReencodedPictureWithItsCaption) {
  struct Case {
    std::string name;
    json context;  // null: no member
    std::string caption;
  };
  const std::vector<Case> cases = {
      {"own caption", "Checkout page after login", "Checkout page after login"},
      {"empty caption stays empty", "", ""},
      {"missing caption", nullptr, std::string(kFreshScreenshotCaption)},
      {"numeric caption", 7, std::string(kFreshScreenshotCaption)},
  };
  for (const auto& c : cases) {
    // Set afresh for each case, since the call subtracts from it.
    uint64_t budget = 1'048'576;
    const auto message = inject_image_preview(screenshot_output(c.context), budget);
    ASSERT_TRUE(message) << c.name;
    EXPECT_EQ((*message)["role"], "user") << c.name;
    const json& content = (*message)["content"];
    // Stops here unless both entries exist, because indexing a const json array past its end is
    // undefined. The dump is cut so that a failure does not print the whole data URL.
    ASSERT_TRUE(content.is_array() && content.size() == 2) << content.dump().substr(0, 200);
    EXPECT_EQ(content[0], (json{{"type", "input_text"}, {"text", c.caption}})) << c.name;
    const json& image = content[1];
    EXPECT_EQ(image["type"], "input_image") << c.name;
    EXPECT_EQ(image["detail"], "high") << c.name;
    const std::string url = image["image_url"];
    EXPECT_TRUE(url.starts_with("data:image/jpeg;base64,")) << c.name;
    // 23 is the length of "data:image/jpeg;base64,", so what remains is pure base64.
    const auto bytes = common::base64_decode(std::string_view(url).substr(23));
    ASSERT_TRUE(bytes) << c.name;
    // The charge is the decoded byte count, not the base64 text, which is about a third longer.
    EXPECT_EQ(budget, 1'048'576 - bytes->size()) << c.name;
  }
}

// Here the flag and a string data_url are both present, so a picture was promised. The result is
// still a message, but its content is the plain notice string instead of an array of parts.
TEST(InjectImagePreview, TellsTheModelWhenThePictureCouldNotBeAttached) {
  json broken_base64 = screenshot_output();
  broken_base64["data_url"] = "data:image/png;base64,@@@@";
  json no_marker = screenshot_output();
  // The first eight bytes of a PNG are not valid UTF-8 and dump() would throw on them, so this
  // test labels failures by case name.
  no_marker["data_url"] = "data:image/png," + wide_png().substr(0, 8);
  json not_an_image = screenshot_output();
  not_an_image["data_url"] = "data:image/png;base64," + common::base64_encode("plain text");
  struct Case {
    std::string name;
    json output;
    uint64_t budget;
  };
  // 32'767 is one byte short of 32 KiB and is still refused, although it is well above zero.
  const std::vector<Case> cases = {
      {"budget exhausted", screenshot_output(), 0},
      {"budget below the smallest preview", screenshot_output(), 32'767},
      {"bad base64", broken_base64, 1'048'576},
      {"no base64 marker", no_marker, 1'048'576},
      {"not an image", not_an_image, 1'048'576},
  };
  for (const auto& c : cases) {
    uint64_t budget = c.budget;
    const auto message = inject_image_preview(c.output, budget);
    ASSERT_TRUE(message) << c.name;
    EXPECT_EQ(*message, (json{{"role", "user"}, {"content", kImageNotAttachedNotice}})) << c.name;
    EXPECT_EQ(budget, c.budget) << c.name;
  }
}

// No message at all comes back here, not even the notice: without a true boolean flag and a string
// data_url the output never asked for a picture. The text "true" and the number 1 do not count as
// true.
TEST(InjectImagePreview, IgnoresOutputsWithoutABooleanInjectFlagAndDataUrl) {
  const std::vector<json> outputs = {
      json::array({screenshot_output()}),
      {{"__inject_image_data_url", "true"}, {"data_url", png_data_url()}},
      {{"__inject_image_data_url", 1}, {"data_url", png_data_url()}},
      {{"__inject_image_data_url", false}, {"data_url", png_data_url()}},
      {{"__inject_image_data_url", true}, {"data_url", 5}},
      {{"__inject_image_data_url", true}},
  };
  for (const auto& output : outputs) {
    uint64_t budget = 1'048'576;
    EXPECT_FALSE(inject_image_preview(output, budget)) << output.dump().substr(0, 120);
    EXPECT_EQ(budget, 1'048'576u);
  }
}

// The flag and data_url give way to one marker while the caption and other members stay. Image
// entries of "outputs" keep their type but lose data and mime; entries that are not images, even a
// bare string or a numeric type, pass through.
TEST(StripAttachedImagePayloads, ReplacesImagePayloadsByMarkersInACopy) {
  struct Case {
    std::string name;
    json output;
    json stripped;
  };
  const std::vector<Case> cases = {
      {"injected data url",
       {{"__inject_image_data_url", true}, {"data_url", "data:x"}, {"image_context", "c"}, {"ok", true}},
       {{"image_attached_to_next_input", true}, {"image_context", "c"}, {"ok", true}}},
      {"flag not the boolean true",
       {{"__inject_image_data_url", "true"}, {"data_url", "data:x"}},
       {{"__inject_image_data_url", "true"}, {"data_url", "data:x"}}},
      {"image items of outputs",
       {{"outputs", json::array({{{"type", "image"}, {"data", "AAAA"}, {"mime", "image/png"}},
                                 {{"type", "text"}, {"text", "t"}},
                                 "loose",
                                 {{"type", 3}}})}},
       {{"outputs", json::array({{{"image_attached_to_next_input", true}, {"type", "image"}},
                                 {{"type", "text"}, {"text", "t"}},
                                 "loose",
                                 {{"type", 3}}})}}},
      {"outputs not an array", {{"outputs", "image"}}, {{"outputs", "image"}}},
      {"not an object", json::array({1, 2}), json::array({1, 2})},
  };
  for (const auto& c : cases) {
    // Taken before the call, to show that the argument itself is not edited.
    const json original = c.output;
    EXPECT_EQ(strip_attached_image_payloads(c.output), c.stripped) << c.name;
    EXPECT_EQ(c.output, original) << c.name;
  }
}

TEST(InjectDownloadedImage, MarksDownloadsUpToEightMebibytes) {
  const json marked_members = {{"__inject_image", true},
                               {"media_type", "image/png"},
                               {"review_required", kDownloadedImageReviewNote}};
  struct Case {
    json bytes;
    bool marked;
  };
  // The limit is inclusive: 8 * 1024 * 1024 = 8'388'608 is marked and one more is not. Signed and
  // unsigned integers both count, but 1024.0 is refused for being a float. The last value is 2^64
  // - 1, which would read as -1 if forced into a signed 64-bit integer.
  const std::vector<Case> cases = {
      {0, true},          {8'388'608, true},       {8'388'608u, true}, {8'388'609, false},
      {-1, false},        {1024.5, false},         {"1024", false},    {nullptr, false},
      {1024.0, false},    {18'446'744'073'709'551'615u, false},
  };
  for (const auto& c : cases) {
    json output = {{"path", "/tmp/cat.png"}, {"media_type", "image/jpeg"}};
    // The null case stands for an output with no "bytes" member, which is left unmarked.
    if (!c.bytes.is_null()) output["bytes"] = c.bytes;
    const json before = output;
    inject_downloaded_image(output);
    if (c.marked) {
      json expected = before;
      // update() overwrites as well as adds, so image/jpeg from the download is expected to turn
      // into image/png.
      expected.update(marked_members);
      EXPECT_EQ(output, expected) << c.bytes.dump();
    } else {
      EXPECT_EQ(output, before) << c.bytes.dump();
    }
  }
}

// Unlike the injected message, which sets detail to "high", re-encoding a part keeps the detail it
// came with.
TEST(ReencodeImageUrlPart, ChangesPartAndBudgetOnlyOnSuccess) {
  const json part = {{"type", "input_image"}, {"image_url", png_data_url()}, {"detail", "auto"}};
  json reencoded = part;
  uint64_t budget = 500'000;
  ASSERT_TRUE(reencode_image_url_part(reencoded, budget));
  const std::string url = reencoded["image_url"];
  ASSERT_TRUE(url.starts_with("data:image/jpeg;base64,"));
  EXPECT_EQ(budget, 500'000 - common::base64_decode(std::string_view(url).substr(23))->size());
  EXPECT_EQ(reencoded["detail"], "auto");

  // A web address is refused like a missing or non-string one: the picture has to be inside the
  // URL. A valid part wrapped in an array is refused too.
  const std::vector<json> refused = {
      {{"type", "input_image"}},
      {{"type", "input_image"}, {"image_url", 3}},
      {{"type", "input_image"}, {"image_url", "https://example.org/cat.png"}},
      json::array({part}),
  };
  for (const auto& candidate : refused) {
    json copy = candidate;
    uint64_t untouched = 500'000;
    EXPECT_FALSE(reencode_image_url_part(copy, untouched)) << candidate.dump().substr(0, 120);
    EXPECT_EQ(copy, candidate);
    EXPECT_EQ(untouched, 500'000u);
  }
  // The same part succeeded above with 500'000, so the budget alone causes this refusal, and
  // neither argument may be half changed by it.
  json small_budget = part;
  uint64_t little = 20'000;
  EXPECT_FALSE(reencode_image_url_part(small_budget, little));
  EXPECT_EQ(small_budget, part);
  EXPECT_EQ(little, 20'000u);
}

}  // namespace
}  // namespace tarvo::documents

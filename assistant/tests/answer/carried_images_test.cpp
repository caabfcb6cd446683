// The input images carried into a rebuilt request: which parts count, in
// which order, and which are skipped because the request holds them.

#include "assistant/answer/carried_images.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tarvo::assistant {
namespace {

using nlohmann::json;

// Both inner lists are pairs that start with a string, so nlohmann::json builds an object here and
// not an array.
json image(const char* url) { return {{"type", "input_image"}, {"image_url", url}}; }

TEST(CarriedImages, YieldsUserImagesNotAlreadyCarried) {
  const json text = {{"type", "input_text"}, {"text", "look"}};
  struct Case {
    const char* name;
    std::vector<json> input;
    std::vector<json> carried;
    std::vector<json> expected;
  };
  // Repeats inside the input survive: from a, b, b with a already carried, b comes out twice.
  // Images are compared as JSON objects, so the order of their members has no effect. Messages of
  // other roles yield nothing even when they hold images, and neither does string content.
  const std::vector<Case> cases = {
      {"text, then two images", {{{"role", "user"}, {"content", {text, image("a"), image("b")}}}}, {},
       {image("a"), image("b")}},
      {"already carried once, repeated twice",
       {{{"role", "user"}, {"content", {image("a"), image("b")}}}, {{"role", "user"}, {"content", {image("b")}}}},
       {image("a")},
       {image("b"), image("b")}},
      {"member order does not matter",
       {{{"role", "user"}, {"content", {json::parse(R"({"image_url":"a","type":"input_image"})")}}}}, {image("a")}, {}},
      {"other roles and string content",
       {{{"role", "assistant"}, {"content", {image("a")}}}, {{"role", "developer"}, {"content", {image("b")}}},
        {{"role", "user"}, {"content", "see image"}}, {{"role", "user"}, {"content", json::array()}},
        {{"type", "function_call_output"}, {"output", "x"}}},
       {},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Vector equality also fixes the order, which is that of the input.
    EXPECT_EQ(collect_carried_images(c.input, c.carried), c.expected);
  }
}

}  // namespace
}  // namespace tarvo::assistant

// Unpadded base64url: one text per byte string, so a text can be told to be
// an encoding by decoding it.

#include "common/text/base64url.hpp"

#include <gtest/gtest.h>

namespace tarvo::common {
namespace {

TEST(Base64Url, EncodesWithTheUrlAlphabetAndNoPadding) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {{"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"\xfb\xff", "-_8"}};
  for (const auto& c : cases) {
    EXPECT_EQ(base64url_encode_unpadded(c.bytes), c.text);
    auto back = base64url_decode_unpadded(c.text);
    ASSERT_TRUE(back) << c.text;
    EXPECT_EQ(std::string(back->begin(), back->end()), c.bytes);
  }
}

TEST(Base64Url, RefusesEveryNonCanonicalText) {
  for (const char* text : {"Zg==", "Zh", "Z", "Zm+v", "Zm/v", "Zm9v\n"}) {
    EXPECT_FALSE(base64url_decode_unpadded(text)) << text;
  }
}

}  // namespace
}  // namespace tarvo::common

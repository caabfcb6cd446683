#include "common/text/base64.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvo::common {
namespace {

std::vector<uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

TEST(Base64, PublishedVectorsEncodeAndDecode) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  // RFC 4648, section 10.
  const Case cases[] = {
      {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(base64_encode(c.bytes), c.text);
    auto decoded = base64_decode(c.text);
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(*decoded, bytes_of(c.bytes));
  }
}

TEST(Base64, EveryByteValueRoundTrips) {
  std::vector<uint8_t> all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<uint8_t>(255 - i));
  // Three lengths, so that each padding form carries the high symbols "+" and "/".
  for (size_t size : {all.size(), all.size() - 1, all.size() - 2}) {
    const std::vector<uint8_t> input(all.begin(), all.begin() + static_cast<long>(size));
    const std::string text = base64_encode(input);
    EXPECT_NE(text.find('+'), std::string::npos);
    EXPECT_NE(text.find('/'), std::string::npos);
    auto decoded = base64_decode(text);
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(*decoded, input);
  }
}

TEST(Base64, AKeyOfThirtyTwoBytesIsFortyFourCharacters) {
  const std::vector<uint8_t> key(32, 0xab);
  const std::string text = base64_encode(key);
  EXPECT_EQ(text.size(), 44u);
  EXPECT_EQ(text.back(), '=');
}

TEST(Base64, RefusesEveryNonCanonicalText) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      // Padding is required, and must be complete.
      {"Zg", "Invalid padding"},
      {"Zg=", "Invalid padding"},
      {"Zm8", "Invalid padding"},
      // Bits left over in the last symbol would give a second spelling.
      {"Zh==", "Invalid last symbol 104, offset 1."},
      {"Zm9=", "Invalid last symbol 57, offset 2."},
      // One symbol cannot carry a byte.
      {"Z", "Invalid input length: 1"},
      {"Zm9vY", "Invalid input length: 5"},
      // White space, line breaks and the URL-safe alphabet are not skipped.
      {"Zm9v\n", "Invalid symbol 10, offset 4."},
      {"Zm9v\r\n", "Invalid symbol 13, offset 4."},
      {"Zm 9v", "Invalid symbol 32, offset 2."},
      {"Zm-v", "Invalid symbol 45, offset 2."},
      {"Zm_v", "Invalid symbol 95, offset 2."},
      // Padding only at the very end, and at most two.
      {"Zg==Zg==", "Invalid symbol 61, offset 2."},
      {"Zg=a", "Invalid symbol 61, offset 2."},
      {"Z===", "Invalid symbol 61, offset 1."},
      {"=", "Invalid symbol 61, offset 0."},
      {"====", "Invalid symbol 61, offset 0."},
      {"Zm9v=", "Invalid symbol 61, offset 4."},
      {"\xff" "AAA", "Invalid symbol 255, offset 0."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto decoded = base64_decode(c.text);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(), c.error);
  }
}

}  // namespace
}  // namespace tarvo::common

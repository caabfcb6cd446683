#include "common/text/utf16.hpp"

#include <gtest/gtest.h>

namespace tarvo::common {
namespace {

TEST(Utf16, TextRoundTripsAndLoneSurrogatesAreRefused) {
  struct Case {
    std::string text;
    std::string units;
  } cases[] = {
      {"", ""},
      {"A", std::string("A\0", 2)},
      {"\xc3\xa9", std::string("\xe9\0", 2)},
      {"\xf0\x9f\x98\x80", std::string("\x3d\xd8\x00\xde", 4)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_to_utf16le(c.text), c.units) << c.text;
    EXPECT_EQ(utf16le_to_utf8(c.units), c.text) << c.text;
  }
  for (const std::string& lone : {std::string("\x3d\xd8", 2), std::string("\x00\xde", 2), std::string("\x3d\xd8\x41\x00", 4)}) {
    auto decoded = utf16le_to_utf8(lone);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error(), "unpaired surrogate found");
  }
}

}  // namespace
}  // namespace tarvo::common

// Percent-encoding of path segments and percent-decoding, shared by the URL
// parser and the path URIs.

#include "common/url/percent_encoding.hpp"

#include <gtest/gtest.h>

namespace tarvo::common {
namespace {

TEST(PercentDecode, DecodesEscapesOfEitherCaseAndKeepsEveryOtherPercent) {
  struct Case {
    std::string_view input;
    std::string_view expected;
  };
  const Case cases[] = {
      {"a%20b", "a b"}, {"%4a%4A", "JJ"}, {"a%2Fb", "a/b"}, {"%41", "A"},  {"x%41", "xA"},
      {"%", "%"},       {"%4", "%4"},     {"%zz", "%zz"},   {"%%41", "%A"}, {"%4%41", "%4A"},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_decode(c.input), c.expected) << c.input;
  EXPECT_EQ(percent_decode("%00"), std::string(1, '\0'));
}

TEST(PercentEncoding, KeepsASegmentOneSegment) {
  struct Case {
    std::string_view segment;
    bool encode_backslash;
    std::string_view expected;
  };
  const Case cases[] = {
      {"a b", true, "a%20b"},
      {"a/b%c", true, "a%2Fb%25c"},
      {"\\", true, "%5C"},
      {"\\", false, "\\"},
      {"\"#<>?`{}", true, "%22%23%3C%3E%3F%60%7B%7D"},
      {"é\x7f\x01", true, "%C3%A9%7F%01"},
      {"[]:@!$&'()*+,;=~-._", true, "[]:@!$&'()*+,;=~-._"},
  };
  for (const auto& c : cases) {
    std::string out = "/";
    append_path_segment_encoded(out, c.segment, c.encode_backslash);
    EXPECT_EQ(out, "/" + std::string(c.expected)) << c.segment;
    EXPECT_EQ(percent_decode(out.substr(1)), c.segment);
  }
}

}  // namespace
}  // namespace tarvo::common

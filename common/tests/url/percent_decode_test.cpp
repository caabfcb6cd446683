// Percent-decoding shared by the URL parser and the path URIs.

#include "common/url/percent_decode.hpp"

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

}  // namespace
}  // namespace tarvo::common

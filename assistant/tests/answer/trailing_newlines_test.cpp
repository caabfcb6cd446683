/*
 * Checks that a text is filled up to a wanted number of trailing newlines.
 */
#include "assistant/answer/trailing_newlines.hpp"

#include <gtest/gtest.h>

namespace tarvo::assistant {
namespace {

TEST(PadTrailingNewlines, FillsUpAndNeverRemoves) {
  struct Case {
    std::string text;
    std::uint8_t count;
    std::string expected;
  };
  // Only "\n" at the very end counts: "a\r\n" has one and gets one more for a count of 2, while
  // "a\n\r" has none.
  const Case cases[] = {
      {"a\n", 2, "a\n\n"},
      {"a\n\n\n", 2, "a\n\n\n"},
      {"a\r\n", 2, "a\r\n\n"},
      {"a\n\r", 1, "a\n\r\n"},
      {"", 2, "\n\n"},
      {"a", 0, "a"},
      {"", 0, ""},
      {"\xC3\xA9", 1, "\xC3\xA9\n"},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    pad_trailing_newlines(c.count, text);
    EXPECT_EQ(text, c.expected) << "count " << int{c.count};
  }
}

}  // namespace
}  // namespace tarvo::assistant

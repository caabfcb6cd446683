/*
 * Checks how LineWindowCutter cuts a window of lines out of text: the body it returns, the range
 * it names, and when it reports a cut or stops early. Text goes in through feed, in one or more
 * pieces, and finish then gives the Cut. The first test fixes the results for whole texts, and the
 * second uses such whole-text results as its reference for split input and character caps. The
 * last covers the bound on a line that lies before the window.
 */
#include "assistant/chat/executors/read_window.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::assistant {
namespace {

using Count = std::optional<std::uint64_t>;

// The window of a text given at once, with no bound on its characters.
LineWindowCutter::Cut whole_window(std::string_view text, Count offset, Count limit) {
  // With the cap at the largest value, the body of these short texts is limited by offset and
  // limit alone.
  LineWindowCutter cutter(offset, limit, std::numeric_limits<std::uint64_t>::max());
  cutter.feed(text);
  return cutter.finish();
}

TEST(ReadFileLineWindow, CutsLinesAndNamesTheRange) {
  constexpr std::uint64_t kHuge = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* text;
    Count offset;
    Count limit;
    const char* window;
    const char* range;
  };
  // With neither offset nor limit the text comes back byte for byte, final line feed included.
  // Giving either one drops the window's last line ending and turns CRLF into a plain line feed,
  // so "a\r\nb\r\n" becomes "a\nb" at offset 1. A carriage return with no line feed after it is
  // ordinary text and stays. Offset 0 acts as 1, and a huge offset or limit must not wrap around.
  const Case cases[] = {
      {"one\ntwo\nthree\n", 2, 1, "two", "2-2"},
      {"one\ntwo\nthree", 5, std::nullopt, "", "0 (out of range)"},
      {"one\ntwo\nthree", std::nullopt, 0, "", "0 (out of range)"},
      {"1\n2\n3\n4\n5\n", std::nullopt, 2, "1\n2", "1-2"},
      {"1\n2\n3\n4\n5\n", std::nullopt, std::nullopt, "1\n2\n3\n4\n5\n", "1-5"},
      {"a\r\nb\r\n", std::nullopt, std::nullopt, "a\r\nb\r\n", "1-2"},
      {"a\r\nb\r\n", 1, std::nullopt, "a\nb", "1-2"},
      {"a\r\nb\r\n", 0, std::nullopt, "a\nb", "1-2"},
      {"", std::nullopt, std::nullopt, "", "1-0"},
      {"", 1, std::nullopt, "", "0 (out of range)"},
      {"x", std::nullopt, std::nullopt, "x", "1-1"},
      {"\n", 1, std::nullopt, "", "1-1"},
      {"a\n\nb", 2, 1, "", "2-2"},
      {"a\rb\r\nc\r", 1, kHuge, "a\rb\nc\r", "1-2"},
      {"1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n", 10, std::nullopt, "10", "10-10"},
      {"1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n", 20, std::nullopt, "", "0 (out of range)"},
      {"1\n2\n3", kHuge, kHuge, "", "0 (out of range)"},
  };
  for (const Case& c : cases) {
    const LineWindowCutter::Cut window = whole_window(c.text, c.offset, c.limit);
    // No case uses 99, so in a failure message it marks an absent value.
    EXPECT_EQ(window.body, c.window) << c.text << " offset " << c.offset.value_or(99) << " limit "
                                     << c.limit.value_or(99);
    EXPECT_EQ(window.range, c.range) << c.text;
    EXPECT_FALSE(window.truncated) << c.text;
  }
}

// The cutter gives for a file read in pieces what the whole text gives,
// wherever the pieces are split: inside a character, between a carriage
// return and its line feed, on a line feed.
TEST(ReadFileLineWindow, PiecesGiveWhatTheWholeTextGives) {
  const std::string texts[] = {"a\r\nb\r\n", "héllo\r\n\r\nwörld 𝄞\nend\r", "\n\n\r\n", "x\ry\r\r\nz"};
  const Count starts[] = {std::nullopt, 0, 2, 3};
  const Count limits[] = {std::nullopt, 0, 1, 2};
  // Cap 0 must give an empty body, truncated only if the window had text.
  const std::uint64_t caps[] = {0, 1, 3, 7, std::numeric_limits<std::uint64_t>::max()};
  for (const std::string& text : texts) {
    for (Count offset : starts) {
      for (Count limit : limits) {
        const LineWindowCutter::Cut whole = whole_window(text, offset, limit);
        for (std::uint64_t cap : caps) {
          for (std::size_t split = 0; split <= text.size(); ++split) {
            LineWindowCutter cutter(offset, limit, cap);
            cutter.feed(std::string_view(text).substr(0, split));
            // The rest byte by byte.
            for (std::size_t i = split; i < text.size(); ++i) cutter.feed(std::string_view(text).substr(i, 1));
            const LineWindowCutter::Cut cut = cutter.finish();
            SCOPED_TRACE(::testing::Message() << text << " split " << split << " cap " << cap);
            // The range names the window's lines even when the cap cuts the body short.
            EXPECT_EQ(cut.range, whole.range);
            // The body is the window's first `cap` characters.
            std::size_t bytes = 0;
            std::uint64_t chars = 0;
            while (bytes < whole.body.size() && chars < cap) {
              ++bytes;
              // A UTF-8 continuation byte has 10 as its top two bits. Over "héllo" with cap 3 the
              // count takes h, both bytes of é, and l, so the expected prefix is 4 bytes long.
              while (bytes < whole.body.size() && (static_cast<unsigned char>(whole.body[bytes]) & 0xC0) == 0x80) {
                ++bytes;
              }
              ++chars;
            }
            EXPECT_EQ(cut.body, whole.body.substr(0, bytes));
            EXPECT_EQ(cut.truncated, bytes < whole.body.size());
          }
        }
      }
    }
  }
}

// A line before the window is passed over up to the longer of `max_chars`
// and kLongestLineBeforeWindow characters, counted as characters however
// the pieces split them; one character more stops the cutter there.
TEST(ReadFileLineWindow, ALineBeforeTheWindowIsPassedOverOnlySoFar) {
  const std::string wide = "é";  // two bytes, one character
  struct Case {
    std::uint64_t line_chars;
    std::uint64_t max_chars;
    bool stops;
  };
  const Case cases[] = {
      {kLongestLineBeforeWindow, 10, false},
      {kLongestLineBeforeWindow + 1, 10, true},
      {kLongestLineBeforeWindow + 1, kLongestLineBeforeWindow + 1, false},
      {kLongestLineBeforeWindow + 2, kLongestLineBeforeWindow + 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.line_chars << " characters, max_chars " << c.max_chars);
    std::string text;
    for (std::uint64_t i = 0; i < c.line_chars; ++i) text += wide;
    text += "\nnext\n";
    LineWindowCutter cutter(2, 1, c.max_chars);
    // 1001 is odd and each é takes two bytes, so the first piece ends halfway through the 501st
    // character. Feeding ends as soon as the cutter reports complete.
    for (std::size_t at = 0; at < text.size() && !cutter.complete(); at += 1001) {
      cutter.feed(std::string_view(text).substr(at, 1001));
    }
    const LineWindowCutter::Cut cut = cutter.finish();
    if (c.stops) {
      EXPECT_EQ(cut.overlong_line, 1u);
      EXPECT_EQ(cut.longest_passed, std::max(c.max_chars, kLongestLineBeforeWindow));
      EXPECT_EQ(cut.body, "");
    } else {
      EXPECT_FALSE(cut.overlong_line);
      EXPECT_EQ(cut.body, "next");
      EXPECT_EQ(cut.range, "2-2");
    }
  }
}

}  // namespace
}  // namespace tarvo::assistant

/*
 * Checks how a response body is cut into lines, how a line becomes an event, and how repeated
 * events are dropped. read_lines drives EventStreamLines as a reader would: it feeds pieces, takes
 * out each finished line, and at the end of the body collects what is left. The other two steps,
 * event_of_line and take_sequence_number, are tested on their own, with the last number seen kept
 * by the caller.
 */
#include "assistant/stream/event_stream_lines.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::assistant {
namespace {

using nlohmann::json;

struct Read {
  std::vector<std::string> lines;
  bool too_long = false;
  // The largest held_bytes() seen after a take, which is how the tests show that the buffer stays
  // bounded.
  std::size_t most_held = 0;
};

// The body through EventStreamLines in chunks of `chunk` bytes (0: whole),
// its end ending the last line.
Read read_lines(std::string_view body, std::size_t chunk) {
  Read read;
  EventStreamLines lines;
  std::size_t at = 0;
  while (at < body.size()) {
    // substr clamps the count to what remains, so the last piece may be shorter than chunk.
    std::string_view piece = body.substr(at, chunk == 0 ? body.size() : chunk);
    at += piece.size();
    // One piece can hold several lines. take reports in taken how many bytes it used, and the rest
    // of the piece is offered again until nothing is left.
    while (!piece.empty()) {
      std::size_t taken = 0;
      const auto took = lines.take(piece, taken);
      // Sampled before release_line hands the line out, so that a complete line still counts
      // towards the maximum.
      read.most_held = std::max(read.most_held, lines.held_bytes());
      if (took == EventStreamLines::Take::kTooLong) {
        read.too_long = true;
        return read;
      }
      if (took == EventStreamLines::Take::kLine) read.lines.push_back(lines.release_line());
      piece.remove_prefix(taken);
    }
  }
  // A body may end without a line feed; the unfinished line is then still a line, as "last" is in
  // the first test.
  if (lines.has_line()) read.lines.push_back(lines.release_line());
  return read;
}

TEST(EventStreamLinesTest, GivesTheSameLinesHoweverTheBodyIsCut) {
  // "é" and "😀" are cut inside at some sizes, "\r\n" between its bytes.
  const std::string body = "data: {\"d\":\"caf\xC3\xA9\"}\r\n: keep\n\ndata: \xF0\x9F\x98\x80\r\nlast";
  const std::vector<std::string> expected = {"data: {\"d\":\"caf\xC3\xA9\"}\r\n", ": keep\n", "\n",
                                             "data: \xF0\x9F\x98\x80\r\n", "last"};
  for (const std::size_t chunk : {0, 1, 2, 3, 5, 7, 8192}) {
    SCOPED_TRACE(chunk);
    const Read read = read_lines(body, chunk);
    EXPECT_FALSE(read.too_long);
    EXPECT_EQ(read.lines, expected);
  }
}

// A line past the limit is kept elided, or refused before its buffer grows
// past the longest line, however long the body without a line feed goes on.
TEST(EventStreamLinesTest, ALongLineIsElidedOrRefusedWithinItsBound) {
  const std::string head = "data: {\"a\":\"";
  struct Case {
    std::string name;
    std::string body;
    bool too_long;
    std::optional<std::string> line;
  };
  // The limit does not count the line feed: in the first case the 12 bytes of head, the padding
  // and the two closing bytes add up to exactly kStreamLineLimit. In the last case the string
  // never closes, so only head remains, without the elided text.
  const Case cases[] = {
      {"at the limit", head + std::string(kStreamLineLimit - head.size() - 2, 'x') + "\"}\n", false,
       head + std::string(kStreamLineLimit - head.size() - 2, 'x') + "\"}\n"},
      {"one long string past it", head + std::string(kStreamLineLimit, 'x') + "\"}\n", false,
       head + std::string(kElidedStringText) + "\"}\n"},
      {"no string to elide", std::string(kStreamLineLimit + 1, 'x'), true, std::nullopt},
      {"a string that never ends, with no line feed",
       head + std::string(kStreamLineLimit + 3 * kElidedStringBytes, 'x'), false, head},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::size_t chunk : {0, 8192, 100000}) {
      SCOPED_TRACE(chunk);
      const Read read = read_lines(c.body, chunk);
      EXPECT_EQ(read.too_long, c.too_long);
      EXPECT_LE(read.most_held, kStreamLongestLine);
      if (c.line) {
        ASSERT_EQ(read.lines.size(), 1u);
        // Compared as a bool so that a failure prints the length and not two very long lines.
        EXPECT_TRUE(read.lines[0] == *c.line) << read.lines[0].size();
      }
    }
  }
}

TEST(EventStreamLinesTest, KeepsOnlyTheEventsOfDataLines) {
  struct Case {
    std::string line;
    std::optional<json> event;
  };
  // The space after "data:" is optional and trailing blanks are ignored, but the field name must
  // start the line. A byte that is not UTF-8 becomes U+FFFD instead of costing the event.
  const Case cases[] = {
      {"data: {\"type\":\"a\"}\n", json{{"type", "a"}}},
      {"data:{\"type\":\"a\"}  \r\n", json{{"type", "a"}}},
      {"data: [DONE]\n", std::nullopt},
      {"data:   \r\n", std::nullopt},
      {"data: {not json\n", std::nullopt},
      {"data: {\"type\":\"keepalive\"}\n", std::nullopt},
      {"event: response.completed\n", std::nullopt},
      {": data: {\"type\":\"a\"}\n", std::nullopt},
      {" data: {\"type\":\"a\"}\n", std::nullopt},
      {"data: {\"type\":\"x\xFFy\"}", json{{"type", "x\xEF\xBF\xBDy"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(event_of_line(c.line), c.event);
  }
}

// Numbers as the stream's events hold them: parsed, so that a non-negative
// integer is unsigned.
TEST(EventStreamLinesTest, DropsTheEventsASequenceNumberRepeats) {
  const auto numbered = [](std::string_view number) {
    return json::parse(R"({"type":"t","sequence_number":)" + std::string(number) + "}");
  };
  std::optional<std::uint64_t> last;
  std::vector<bool> taken;
  // 1 and 2 advance last, then the second 2 and the 1 are refused. null, -1 and 2.5 are not
  // unsigned integers, so they pass and leave last at 2, which is why 0 is refused and 3 accepted.
  // The final number is 2^64, too big for 64 bits and parsed as a floating-point value, so it
  // passes too and last stays 3.
  for (const std::string_view number : {"1", "2", "2", "1", "null", "-1", "2.5", "0", "3", "18446744073709551616"}) {
    taken.push_back(take_sequence_number(last, numbered(number)));
  }
  EXPECT_EQ(taken, (std::vector<bool>{true, true, false, false, true, true, true, false, true, true}));
  EXPECT_EQ(last, 3u);
  EXPECT_TRUE(take_sequence_number(last, json::parse(R"({"type":"no number"})")));
  // A resumed stream has seen the events up to its cursor.
  std::optional<std::uint64_t> resumed = 0;
  // The cursor itself counts as seen: with 0 stored, event 0 is refused and event 1 is the first
  // one taken.
  EXPECT_FALSE(take_sequence_number(resumed, numbered("0")));
  EXPECT_TRUE(take_sequence_number(resumed, numbered("1")));
  EXPECT_EQ(resumed, 1u);
}

}  // namespace
}  // namespace tarvo::assistant

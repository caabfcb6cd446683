#pragma once

// The checks of the event stream framing's fuzz targets
// (event_stream_lines_fuzzer.cpp for bodies as given, and
// event_stream_long_lines_fuzzer.cpp for lines past kStreamLineLimit): an
// arbitrary body is cut into chunks as the network would bring them:
// whole, in the reader's 8 KiB reads, in sizes the input chooses, cut inside
// every UTF-8 character and before every line feed (so between "\r" and
// "\n"), and byte by byte. Each way must give the lines of a plain reading
// that cuts the whole body at its line feeds and elides a line past
// kStreamLineLimit at once, and end the same way; the line never holds more
// than kStreamLongestLine, none comes out past the limit, an event comes only
// from a line the rules keep, and sequence numbers drop exactly the events
// they repeat.

#include "assistant/stream/elided_strings_fuzz.hpp"
#include "assistant/stream/event_stream_lines.hpp"
#include "common/json/json_member.hpp"
#include "common/text/unicode.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::assistant::fuzzing {

using nlohmann::json;

// For long lines, a byte 0x01 stands for a run of 'x' a little short of the
// longest string kept, so that a few bytes of input make a line near the
// limit (eight runs) and the bytes around a run decide whether its string is
// elided; 0x02 stands for 16 'z', a short step towards the limit.
inline constexpr std::size_t kRun = kElidedStringBytes - 16;
inline constexpr std::size_t kMostRuns = 12;
inline constexpr std::size_t kStep = 16;
// Bodies up to this size are also read one byte at a time.
inline constexpr std::size_t kByteByByte = std::size_t{64} << 10;

inline std::string expand(std::string_view input) {
  std::string body;
  std::size_t runs = 0;
  for (const char c : input) {
    if (c == '\x01' && runs < kMostRuns) {
      body.append(kRun, 'x');
      ++runs;
    } else if (c == '\x02') {
      body.append(kStep, 'z');
    } else {
      body += c;
    }
  }
  return body;
}

inline void require(bool holds) {
  if (!holds) std::abort();
}

enum class End { kEnded, kTooLong };

struct Framed {
  std::vector<std::string> lines;
  // Per line: whether it was longer than the limit as sent.
  std::vector<bool> elided;
  End end = End::kEnded;

  bool operator==(const Framed& other) const { return lines == other.lines && end == other.end; }
};

// The plain reading: the body cut at each line feed, each line taken whole.
// A line past the limit is elided from its start and refused as soon as the
// elided text passes the limit.
inline Framed reference(std::string_view body) {
  Framed out;
  std::size_t at = 0;
  while (at < body.size()) {
    const std::size_t feed = body.find('\n', at);
    const bool has_feed = feed != std::string_view::npos;
    const std::string_view content = body.substr(at, (has_feed ? feed : body.size()) - at);
    at = has_feed ? feed + 1 : body.size();
    std::string line;
    const bool long_line = content.size() > kStreamLineLimit;
    if (!long_line) {
      line = content;
    } else {
      LongStringElider elider;
      elider.start(line);
      // A byte adds at most one to the line, but for the quote closing an
      // elided string, which adds the mark as well: within a piece this much
      // shorter than the room left the line cannot pass the limit.
      constexpr std::size_t kSlack = kElidedStringText.size() + 1;
      std::size_t read = 0;
      while (read < content.size()) {
        const std::size_t room =
            line.size() + kSlack < kStreamLineLimit ? kStreamLineLimit - kSlack - line.size() : 1;
        const std::size_t piece = std::min(room, content.size() - read);
        elider.append(line, content.substr(read, piece));
        read += piece;
        if (line.size() > kStreamLineLimit) {
          out.end = End::kTooLong;
          return out;
        }
      }
    }
    if (has_feed) line += '\n';
    out.lines.push_back(std::move(line));
    out.elided.push_back(long_line);
  }
  return out;
}

// The body through EventStreamLines, in chunks of the sizes `next_size`
// gives for each position.
template <class NextSize>
Framed framed(std::string_view body, NextSize next_size) {
  Framed out;
  EventStreamLines lines;
  std::size_t empty_taken = 1;
  require(lines.take({}, empty_taken) == EventStreamLines::Take::kMore && empty_taken == 0);
  std::size_t at = 0;
  while (at < body.size()) {
    const std::size_t size = std::min(std::max<std::size_t>(next_size(at), 1), body.size() - at);
    std::string_view chunk = body.substr(at, size);
    at += size;
    while (!chunk.empty()) {
      std::size_t taken = 0;
      const auto took = lines.take(chunk, taken);
      require(lines.held_bytes() <= kStreamLongestLine);
      if (took == EventStreamLines::Take::kTooLong) {
        require(!lines.has_line());
        out.end = End::kTooLong;
        return out;
      }
      require(taken >= 1 && taken <= chunk.size());
      if (took == EventStreamLines::Take::kMore) {
        require(taken == chunk.size() && chunk.find('\n') == std::string_view::npos);
        require(lines.has_line());
      } else {
        require(chunk[taken - 1] == '\n' && chunk.substr(0, taken - 1).find('\n') == std::string_view::npos);
        std::string line = lines.release_line();
        require(!lines.has_line());
        require(line.size() <= kStreamLineLimit + 1 && line.ends_with('\n'));
        out.lines.push_back(std::move(line));
      }
      chunk.remove_prefix(taken);
    }
  }
  // The body's end ends the last line.
  if (lines.has_line()) {
    std::string line = lines.release_line();
    require(line.size() <= kStreamLineLimit && !line.ends_with('\n'));
    out.lines.push_back(std::move(line));
  }
  return out;
}

// A small generator of chunk sizes, seeded by the input.
struct Sizes {
  std::uint32_t state;
  unsigned spread;

  std::size_t operator()(std::size_t) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    switch (spread) {
      case 0:
        return 1 + state % 16;
      case 1:
        return 1 + state % 8192;
      case 2:
        return 1 + state % (std::size_t{4} << 20);
      default:
        return (state & 1) ? 1 + (state >> 1) % 16 : 1 + (state >> 1) % (std::size_t{2} << 20);
    }
  }
};

inline bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

inline std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// The events of the lines, with the rules checked from outside.
inline void check_events(const Framed& framing, bool resumed) {
  std::optional<std::uint64_t> last = resumed ? std::optional<std::uint64_t>(0) : std::nullopt;
  std::optional<std::uint64_t> highest = last;
  for (std::size_t i = 0; i < framing.lines.size(); ++i) {
    const std::string& line = framing.lines[i];
    const auto event = event_of_line(line);
    if (!event) continue;
    // Only a "data:" line whose payload is something else than nothing or
    // "[DONE]", holding JSON that is not a keepalive.
    const std::string repaired = tarvo::common::lossy_utf8(line);
    require(repaired.starts_with("data:"));
    const std::string_view payload = trim(std::string_view(repaired).substr(5));
    require(!payload.empty() && payload != "[DONE]");
    require(!event->is_discarded());
    const std::string* type = tarvo::common::json_string_member(*event, "type");
    require(!type || *type != "keepalive");
    if (framing.elided[i] && tarvo::common::is_valid_utf8(line)) require(strings_bounded(*event));
    // Sequence numbers: an event is dropped exactly when its number is not
    // past the highest taken.
    const json* sequence = tarvo::common::json_member(*event, "sequence_number");
    const bool numbered = sequence && sequence->is_number_unsigned();
    const bool repeats = numbered && highest && sequence->get<std::uint64_t>() <= *highest;
    require(take_sequence_number(last, *event) == !repeats);
    if (numbered && !repeats) highest = sequence->get<std::uint64_t>();
    require(last == highest);
  }
}

// One input: two bytes seed the chunk sizes; the third chooses how spread
// they are, whether the stream is a resumed one (its last sequence number 0)
// and the other way a long body is read; the rest is the body, with its runs
// expanded when `long_lines`.
inline int fuzz_event_stream_lines(const std::uint8_t* data, std::size_t size, bool long_lines) {
  if (size < 3) return 0;
  const std::uint32_t seed = (static_cast<std::uint32_t>(data[0]) << 8 | data[1]) * 2654435761u + 1;
  const unsigned spread = data[2] & 3;
  const bool resumed = (data[2] & 4) != 0;
  const std::string_view input(reinterpret_cast<const char*>(data + 3), size - 3);
  const std::string body = long_lines ? expand(input) : std::string(input);

  const Framed expected = reference(body);
  require(expected.lines.size() == expected.elided.size());

  const auto whole = [&](std::size_t) { return body.size(); };
  const auto reads = [](std::size_t) { return std::size_t{8192}; };
  // Cut inside every character of more than one byte and before every line
  // feed: the next cut is before the next continuation byte or line feed.
  const auto cuts = [&](std::size_t at) {
    std::size_t next = at + 1;
    while (next < body.size() && !is_continuation(body[next]) && body[next] != '\n') ++next;
    return next - at;
  };
  require(framed(body, Sizes{seed, spread}) == expected);
  if (body.size() <= kByteByByte) {
    require(framed(body, whole) == expected);
    require(framed(body, reads) == expected);
    require(framed(body, cuts) == expected);
    require(framed(body, [](std::size_t) { return std::size_t{1}; }) == expected);
    // The same chunks twice give the same lines.
    require(framed(body, Sizes{seed, spread}) == expected);
  } else {
    // A long body is read only one more way, as the input chooses: each
    // way elides its lines byte by byte.
    switch (data[2] >> 3 & 3) {
      case 0:
        require(framed(body, whole) == expected);
        break;
      case 1:
        require(framed(body, reads) == expected);
        break;
      default:
        require(framed(body, cuts) == expected);
        break;
    }
  }

  check_events(expected, resumed);
  return 0;
}

}  // namespace tarvo::assistant::fuzzing

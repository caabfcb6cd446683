#pragma once

// The framing of a streamed model response, apart from the body it is read
// from: the body's bytes, in whatever pieces they arrive, become lines (a
// line feed ends each, and the body's end ends the last); a line longer than
// kStreamLineLimit is read on with its long strings elided
// (LongStringElider), and one still longer after that is refused before it
// grows further. A line is an event when it is a "data:" line holding JSON
// that is neither "[DONE]" nor a keepalive; an event whose sequence number
// is not past the last one taken repeats it (a resumed stream sends them
// again). The event stream reader (event_stream_reader.hpp) reads the body
// through these.
//
//   EventStreamLines lines;
//   std::size_t taken = 0;
//   if (lines.take(bytes, taken) == EventStreamLines::Take::kLine) {
//     auto event = event_of_line(lines.release_line());
//     if (event && take_sequence_number(last_sequence_number, *event)) hand_out(*event);
//   }
//   bytes.remove_prefix(taken);

#include "assistant/stream/long_string_elider.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::assistant {

// Longest line of the event stream, line feed not counted. A longer one is
// read on with its long strings elided (LongStringElider); one still longer
// after that is a read error rather than a buffer that grows as long as the
// server sends.
inline constexpr std::size_t kStreamLineLimit = std::size_t{8} << 20;
inline constexpr std::string_view kStreamLineTooLong = "event stream line is longer than 8388608 bytes";
// The most a line holds while it is read: the limit, one byte past it that
// ends the line, and an elided string's mark written where it was.
inline constexpr std::size_t kStreamLongestLine = kStreamLineLimit + kElidedStringText.size() + 2;

// The line being read from the body.
class EventStreamLines {
 public:
  enum class Take {
    kMore,     // every byte was taken and the line goes on
    kLine,     // the line ended with its line feed: release_line() gives it
    kTooLong,  // the line passed kStreamLineLimit even shortened; it is dropped
  };

  // Takes the bytes of `bytes` up to and including its first line feed into
  // the line; `taken` says how many.
  Take take(std::string_view bytes, std::size_t& taken);
  // Whether a line was begun and not yet released: at the body's end, the
  // last line, which had no line feed.
  bool has_line() const { return !line_.empty(); }
  // Hands over the line (with its line feed, when it had one) and starts the
  // next one.
  std::string release_line();
  // Gives up the line under way, as a body that breaks does.
  void drop();
  // The memory the line holds, which kStreamLongestLine bounds.
  std::size_t held_bytes() const { return line_.capacity(); }

 private:
  std::string line_;
  // Set while a line that passed kStreamLineLimit is read on shortened.
  std::optional<LongStringElider> long_line_;
};

// The event a line holds, if it is one the turn should see: a "data:" line
// whose payload (white space around it trimmed) is JSON, not "[DONE]" and
// not of type "keepalive". Bytes that are not UTF-8 read as U+FFFD.
std::optional<nlohmann::json> event_of_line(std::string_view line);

// False when `event`'s sequence number (a non-negative integer) is not past
// `last`, i.e. it repeats an event already taken; else true, and `last`
// becomes that number. An event without one is always taken.
bool take_sequence_number(std::optional<std::uint64_t>& last, const nlohmann::json& event);

}  // namespace tarvo::assistant

#pragma once

// Shortening a line of the event stream that passes its length limit: the
// contents of every JSON string in it longer than kElidedStringBytes are
// replaced by kElidedStringText as the bytes arrive, so an event carrying a
// huge text (a tool call's arguments of many megabytes) still reads as the
// event it is, and its call can be refused, instead of breaking the stream.

#include <cstddef>
#include <string>
#include <string_view>

namespace tarvo::assistant {

inline constexpr std::size_t kElidedStringBytes = std::size_t{1} << 20;
// What an elided string holds instead; no JSON text is this, so a call's
// arguments that read so were too large to keep.
inline constexpr std::string_view kElidedStringText = "\\u0000elided: longer than 1048576 bytes";
// kElidedStringText as the string's value once the line is parsed.
inline constexpr std::string_view kElidedStringValue = std::string_view("\0elided: longer than 1048576 bytes", 34);

struct LineWriter;

class LongStringElider {
 public:
  // Shortens the line read so far and carries on from its end.
  void start(std::string& line);
  // Appends `bytes` to the line, shortened the same way.
  void append(std::string& line, std::string_view bytes);

 private:
  void feed(LineWriter& out, char c);

  bool in_string_ = false;
  bool escaped_ = false;
  bool eliding_ = false;
  // Where the open string's contents start in the line.
  std::size_t string_start_ = 0;
};

}  // namespace tarvo::assistant

#pragma once

// The window of lines that read_file returns from a text file, with the
// range text that tells the model which lines it got. Lines end at each line
// feed; a carriage return directly before the line feed belongs to neither
// line, and a line end at the very end of the text starts no further line
// (the empty text has no lines).
//
// With neither a first line nor a count the window is the whole text as it
// stands and the range is "1-{lines}". Otherwise the window holds the lines
// from `offset` (1-based; 0 counts as 1) on, at most `limit` of them, joined
// with "\n", and the range is "{first}-{last}", or "0 (out of range)" for an
// empty window.
//
// The text arrives in pieces (split anywhere, even inside a character or
// between a carriage return and its line feed), and no more than the first
// `max_chars` characters of the window are kept, so a huge file costs no
// more memory than the part that is returned. Characters are Unicode scalar
// values of UTF-8 text.
//
//   LineWindowCutter cutter(offset, limit, max_chars);
//   while (!cutter.complete() && read(piece)) cutter.feed(piece);
//   LineWindowCutter::Cut cut = cutter.finish();

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::assistant {

inline constexpr std::string_view kWindowOutOfRange = "0 (out of range)";

// A line before the window is passed over only up to the larger of
// `max_chars` and kLongestLineBeforeWindow characters: past that the read
// stops (a file of one endless line would otherwise be read to its end to
// find a second line) and the cut names the line.
inline constexpr std::uint64_t kLongestLineBeforeWindow = 32'768;

class LineWindowCutter {
 public:
  LineWindowCutter(std::optional<std::uint64_t> offset, std::optional<std::uint64_t> limit,
                   std::uint64_t max_chars);

  void feed(std::string_view piece);

  // Reading may stop: the window's last line has ended, its body holds
  // `max_chars` characters and more came, or a line before it ran too long
  // (so a file of one endless line is not read to its end). The line count
  // and range then cover what was fed.
  bool complete() const;

  struct Cut {
    std::string body;  // the window's first `max_chars` characters
    std::string range;
    std::uint64_t total_lines = 0;
    bool truncated = false;  // the window had more characters than `body`
    // The 1-based number of the line before the window that ran past the
    // length passed over; the window itself was not reached.
    std::optional<std::uint64_t> overlong_line;
    std::uint64_t longest_passed = 0;  // that length, in characters
  };
  // After the last piece.
  Cut finish();

 private:
  bool line_in_window() const;
  void keep(std::string_view bytes);
  void feed_line_part(std::string_view part, bool ends_line);

  bool whole_text_;
  std::uint64_t start_;  // 0-based index of the window's first line
  std::uint64_t end_;    // one past its last line, before the text's end is known
  std::uint64_t max_chars_;
  std::uint64_t longest_passed_;

  std::uint64_t passed_chars_ = 0;  // of the line before the window being read
  bool overlong_ = false;

  std::uint64_t line_ = 0;  // index of the line being read
  bool at_line_start_ = true;
  bool pending_cr_ = false;  // a carriage return that may stand before a line feed

  std::string body_;
  std::uint64_t kept_chars_ = 0;
  bool keeping_ = true;  // the character being read was kept
  bool truncated_ = false;
};

}  // namespace tarvo::assistant

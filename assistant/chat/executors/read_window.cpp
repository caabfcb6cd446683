#include "assistant/chat/executors/read_window.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace tarvo::assistant {

namespace {

bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

LineWindowCutter::LineWindowCutter(std::optional<std::uint64_t> offset, std::optional<std::uint64_t> limit,
                                   std::uint64_t max_chars)
    : whole_text_(!offset && !limit),
      start_(offset && *offset > 0 ? *offset - 1 : 0),
      end_(limit ? saturating_add(start_, *limit) : std::numeric_limits<std::uint64_t>::max()),
      max_chars_(max_chars),
      longest_passed_(std::max(max_chars, kLongestLineBeforeWindow)) {}

bool LineWindowCutter::complete() const { return truncated_ || overlong_ || (!whole_text_ && line_ >= end_); }

bool LineWindowCutter::line_in_window() const { return whole_text_ || (line_ >= start_ && line_ < end_); }

void LineWindowCutter::keep(std::string_view bytes) {
  if (bytes.empty() || truncated_) return;
  std::size_t taken = 0;
  for (; taken < bytes.size(); ++taken) {
    if (is_continuation(bytes[taken])) {
      if (!keeping_) break;
      continue;
    }
    if (kept_chars_ == max_chars_) {
      keeping_ = false;
      truncated_ = true;
      break;
    }
    ++kept_chars_;
  }
  body_.append(bytes.substr(0, taken));
}

// A run of bytes of the current line without a line feed; `ends_line` when a
// line feed follows it directly.
void LineWindowCutter::feed_line_part(std::string_view part, bool ends_line) {
  if (at_line_start_ && (!part.empty() || ends_line)) {
    at_line_start_ = false;
    if (!whole_text_ && line_in_window() && line_ > start_) keep("\n");
  }
  if (whole_text_) {
    keep(part);
    if (ends_line) keep("\n");
  } else if (line_ < start_) {
    for (const char byte : part) {
      passed_chars_ += is_continuation(byte) ? 0 : 1;
      if (passed_chars_ > longest_passed_) {
        // However the pieces fall, such a line stops the read as the line
        // it is, whether or not its end was already seen.
        overlong_ = true;
        return;
      }
    }
  } else if (line_in_window()) {
    if (pending_cr_ && !part.empty()) {
      keep("\r");
      pending_cr_ = false;
    }
    // A carriage return at the end of the run is held back: it is dropped
    // when the line feed follows, in this piece or the next.
    if (!part.empty() && part.back() == '\r') {
      keep(part.substr(0, part.size() - 1));
      pending_cr_ = true;
    } else {
      keep(part);
    }
  }
  if (ends_line) {
    passed_chars_ = 0;
    pending_cr_ = false;
    ++line_;
    at_line_start_ = true;
  }
}

void LineWindowCutter::feed(std::string_view piece) {
  while (!piece.empty() && !overlong_) {
    const void* found = std::memchr(piece.data(), '\n', piece.size());
    if (found == nullptr) {
      feed_line_part(piece, false);
      return;
    }
    const auto at = static_cast<std::size_t>(static_cast<const char*>(found) - piece.data());
    feed_line_part(piece.substr(0, at), true);
    piece.remove_prefix(at + 1);
  }
}

LineWindowCutter::Cut LineWindowCutter::finish() {
  // A carriage return at the very end stands before no line feed: it is
  // part of the last line.
  if (pending_cr_) {
    keep("\r");
    pending_cr_ = false;
  }
  const std::uint64_t lines = at_line_start_ ? line_ : line_ + 1;
  Cut cut;
  cut.total_lines = lines;
  if (whole_text_) {
    cut.range = fmt::format("1-{}", lines);
  } else {
    const std::uint64_t first = std::min(start_, lines);
    const std::uint64_t end = std::min(end_, lines);
    cut.range = start_ < end ? fmt::format("{}-{}", first + 1, end) : std::string(kWindowOutOfRange);
  }
  cut.body = std::move(body_);
  cut.truncated = truncated_;
  if (overlong_) {
    cut.overlong_line = line_ + 1;
    cut.longest_passed = longest_passed_;
  }
  return cut;
}

}  // namespace tarvo::assistant

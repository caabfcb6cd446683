#pragma once

// The desktop's CLIPBOARD selection as a paste transaction needs it: what
// it holds now (each target's reply as the owner gave it), a count of its
// owner changes to tell whether someone else wrote it, taking it over with
// content of our own, and putting earlier content back. On X11 content lives
// only as long as the client that owns it: content put back is owned and
// served by this process until another program takes the clipboard, and is
// handed to the clipboard manager too when one runs; a longer-lived process
// can take it over before this one ends.
//
// Every call runs on one clipboard thread of the process, which runs its own
// event loop: it answers other programs' requests for what this process
// owns while the calling thread waits for other things.

#include <tl/expected.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::platform {

// One target of the clipboard's content, as its owner answered it.
struct ClipboardTarget {
  std::string target;  // "UTF8_STRING", "text/html", …
  std::string type;    // the type of the reply
  int format = 8;      // bits per unit of `data`: 8, 16 or 32
  std::string data;

  bool operator==(const ClipboardTarget&) const = default;
};

using ClipboardContent = std::vector<ClipboardTarget>;

inline constexpr std::size_t kClipboardTargetLimit = 128;
inline constexpr std::size_t kClipboardByteLimit = std::size_t{64} << 20;

inline constexpr std::string_view kClipboardTargetLimitText = "Clipboard format limit; paste not attempted";
inline constexpr std::string_view kClipboardNotPreserved = "Cannot preserve clipboard data; paste not attempted";
inline constexpr std::string_view kClipboardTooLarge =
    "Clipboard data cannot be preserved within 64 MiB; paste not attempted";

class Clipboard {
 public:
  // The process's clipboard, its thread started on first use on the
  // display of DISPLAY.
  static tl::expected<Clipboard*, std::string> shared();

  // The number of owner changes of the selection seen since the thread
  // started: equal numbers mean nobody wrote the clipboard in between.
  virtual std::uint32_t sequence() = 0;

  // Every target's reply (at most 128 targets and 64 MiB together); no
  // target when the clipboard has no owner. The bookkeeping targets
  // (TARGETS, TIMESTAMP, MULTIPLE, SAVE_TARGETS, DELETE, INSERT_*) are left
  // out: whoever owns the content answers them.
  virtual tl::expected<ClipboardContent, std::string> snapshot() = 0;

  // Takes the selection over and answers every request from `content`.
  virtual tl::expected<void, std::string> set(ClipboardContent content) = 0;

  // Puts `content` back when the sequence number still is `sequence` and
  // this process still owns the selection: empty content leaves the
  // clipboard with no owner, other content is owned again and handed to the
  // clipboard manager. Answers whether it put anything back; content written
  // by someone else in between stays.
  virtual tl::expected<bool, std::string> restore(std::uint32_t sequence, ClipboardContent content) = 0;

  // Content that process `pid` owns (its clipboard window says so) lives
  // only as long as that process: before it ends, this takes a copy of every
  // target and owns it here, handing it to the clipboard manager too when
  // one runs. Answers whether it took the content over; content of anyone
  // else, or written while it was copied, stays as it is.
  virtual tl::expected<bool, std::string> keep_from(std::uint32_t pid) = 0;

 protected:
  Clipboard() = default;
  ~Clipboard() = default;
};

}  // namespace tarvo::platform

#pragma once

// The time a picture's decode may take, held at one place: each decoder
// counts its work (the rows it makes, the scans of a JPEG it reads) against
// a budget worked out from the picture's own pixel count, and the same count
// checks a deadline and the stop request of the thread's scope. A file of a
// few bytes cannot keep a decoder busy for minutes, and Stop ends a decode
// part way instead of after it.

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace tarvo::documents {

// Each pixel may be worked over this many times: a row made, a JPEG scan of
// one component read, a pass of an interlaced picture. A progressive JPEG of
// three components with the usual ten scans does about 15; a picture that
// needs more is made of scans or passes that add nothing.
inline constexpr uint64_t kDecodeWorkPerPixel = 32;
// Work every decode may do whatever its size, so that small pictures are
// never refused for their headers and tables.
inline constexpr uint64_t kDecodeLeastWork = uint64_t{1} << 22;
// No decode runs longer than this, whatever its count says.
inline constexpr std::chrono::seconds kDecodeDeadline{30};

inline constexpr std::string_view kDecodeStopped = "the picture's decoding was stopped";
// How the text of a decode that ran past its deadline begins.
inline constexpr std::string_view kDecodeTookTooLong = "image decoding took longer than";

// While one lives, the decodes on this thread obey `stop` (the turn's Stop)
// and end by `deadline` from their start; the previous scope comes back when
// it goes. Without a scope decodes have the default deadline and no stop.
class DecodeScope {
 public:
  explicit DecodeScope(std::stop_token stop, std::chrono::steady_clock::duration deadline = kDecodeDeadline);
  DecodeScope(const DecodeScope&) = delete;
  DecodeScope& operator=(const DecodeScope&) = delete;
  ~DecodeScope();

 private:
  std::stop_token previous_stop_;
  std::chrono::steady_clock::duration previous_deadline_;
};

// The count of one decode, made by the decoder's entry point and current on
// its thread until it goes (a decode inside another, such as an ICO's PNG,
// counts on the outer one).
class DecodeWork {
 public:
  // `max_side`: the longest side the decode's picture may have, refused
  // from its header (see side_limit_failure).
  explicit DecodeWork(uint64_t max_side = UINT64_MAX);
  DecodeWork(const DecodeWork&) = delete;
  DecodeWork& operator=(const DecodeWork&) = delete;
  ~DecodeWork();

  // Work counted so far.
  uint64_t spent() const { return spent_; }

 private:
  friend void size_decode_work(uint64_t width, uint64_t height);
  friend std::optional<std::string> charge_decode_work(uint64_t units);
  friend std::optional<std::string> side_limit_failure(uint64_t width, uint64_t height);

  DecodeWork* outer_ = nullptr;
  uint64_t budget_ = kDecodeLeastWork;
  uint64_t spent_ = 0;
  uint64_t width_ = 0;
  uint64_t height_ = 0;
  uint64_t max_side_ = UINT64_MAX;
  std::chrono::steady_clock::time_point deadline_;
  std::stop_token stop_;
};

// The picture the current decode makes is `width` x `height`: its budget is
// kDecodeWorkPerPixel per pixel (never less than kDecodeLeastWork, never
// lowered by a later, smaller size).
void size_decode_work(uint64_t width, uint64_t height);

// `units` more work of the current decode (units of one pixel's worth); the
// text that ends the decode once its budget is spent, its deadline has
// passed or its scope's stop was requested. Nothing is checked when no
// decode is current.
std::optional<std::string> charge_decode_work(uint64_t units);

// Why a picture of `width` x `height` is too large for the current
// decode's side limit, or nothing; every decoder's header check asks it.
std::optional<std::string> side_limit_failure(uint64_t width, uint64_t height);

// The work the last decode that ended on this thread counted, for the fuzz
// target's time check.
uint64_t last_decode_work();

// Decodes begun in this process (a decode inside another counts once), so a
// test can tell how many times the roads that show a picture decoded it.
uint64_t decodes_begun();

// Whether the stop of this thread's scope has been requested, for code
// that waits on another thread's decode.
bool decode_stop_requested();

}  // namespace tarvo::documents

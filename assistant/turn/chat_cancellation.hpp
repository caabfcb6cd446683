#pragma once

// The cancellation token of one chat turn. The chat start makes one per turn
// and hands copies to everything that runs for it (the window's running-chat
// entry, the active computer-use slot, the tool workers, the model client);
// copies share one state, so a request made through any copy stops them all.
//
// Waiters either poll the requested flag or wait on the stop token, which a
// request signals at the same moment.
//
//   ChatCancellation turn;
//   ModelClient client{.cancellation = turn.stop_token()};
//   ...
//   chat_cancellation_request(turn);   // logs where it came from, once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <stop_token>
#include <string>
#include <string_view>

namespace tarvo::assistant {

inline constexpr std::string_view kChatLogTarget = "tarvo::assistant::chat";
inline constexpr std::string_view kCancellationRequestedMessage = "chat cancellation first requested";

// Where in the program the first cancellation request of a turn was made.
struct CancellationSource {
  std::string file;
  std::uint32_t line = 0;

  bool operator==(const CancellationSource&) const = default;
};

class ChatCancellation {
 public:
  // A fresh token: not requested, no first request, nothing attached.
  ChatCancellation();
  // The same, carrying `attached` for code outside the turn: the token only
  // holds it, and it is released with the last copy.
  explicit ChatCancellation(std::shared_ptr<const void> attached);

  // Whether a cancellation was requested; never goes back to false.
  bool is_cancelled() const;

  // Stopped exactly when the flag is set; for std::stop_token waits.
  std::stop_token stop_token() const { return stop_.get_token(); }

  // Waits until the turn is cancelled or the deadline passes; true when it
  // was cancelled.
  bool wait_until(std::chrono::steady_clock::time_point deadline) const;

  // The first requester's location; none before the first request.
  std::optional<CancellationSource> first_request() const;

  const std::shared_ptr<const void>& attached() const { return attached_; }

  // Copies of one turn's token are equal; tokens of two turns are not.
  bool operator==(const ChatCancellation& other) const { return requested_ == other.requested_; }

 private:
  friend void chat_cancellation_request(const ChatCancellation& token, std::source_location where);

  struct FirstRequest {
    std::once_flag once;
    CancellationSource source;
    std::atomic<bool> set{false};
  };

  std::shared_ptr<std::atomic<bool>> requested_;
  std::stop_source stop_;
  std::shared_ptr<FirstRequest> first_;
  std::shared_ptr<const void> attached_;
};

// Cancels the turn from any thread. The first request records its location
// before the flag is set, so whoever sees the flag finds the location, and
// is logged once as a warning naming that file and line; later requests
// change nothing and log nothing.
void chat_cancellation_request(const ChatCancellation& token,
                               std::source_location where = std::source_location::current());

// A wait the model client makes between attempts, cut short by the turn's
// cancellation.
enum class DelayOutcome { kElapsed, kCancelled };

// Waits `duration`, ending early as soon as `cancellation` is stopped.
// Cancelled at once when it is stopped already, whatever the duration; a
// zero duration otherwise elapses at once. A token without a stop state only
// elapses.
DelayOutcome cancellable_delay(std::chrono::nanoseconds duration, const std::stop_token& cancellation);

}  // namespace tarvo::assistant

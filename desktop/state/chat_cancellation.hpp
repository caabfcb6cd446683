#pragma once

// The cancellation token of one running chat turn, shared between the turn
// and every slot that can stop it (the window's entry in `running_chats`, the
// active computer-use turn).

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <source_location>

namespace tarvo::desktop {

class ChatCancellation {
 public:
  bool is_cancelled() const;

  // Waits until the token is cancelled or the deadline passes; true when it
  // was cancelled.
  bool wait_until(std::chrono::steady_clock::time_point deadline) const;

 private:
  friend void chat_cancellation_request(ChatCancellation& token, std::source_location where);

  mutable std::mutex mutex_;
  mutable std::condition_variable cancelled_changed_;
  bool cancelled_ = false;
};

using ChatCancellationHandle = std::shared_ptr<ChatCancellation>;

// Cancels the turn and wakes its waiters. Only the first request is logged,
// with the place it came from; later ones change nothing.
void chat_cancellation_request(ChatCancellation& token,
                               std::source_location where = std::source_location::current());

}  // namespace tarvo::desktop

/*
 * Guards a one-way flag with a mutex: a request sets it and wakes the waiters.
 */
#include "desktop/state/chat_cancellation.hpp"

#include "common/logging.hpp"
#include "desktop/startup/log_target.hpp"

namespace tarvo::desktop {

bool ChatCancellation::is_cancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

bool ChatCancellation::wait_until(std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock lock(mutex_);
  // The flag is tested before sleeping, so an already cancelled token returns true even when the
  // deadline has passed.
  return cancelled_changed_.wait_until(lock, deadline, [&] { return cancelled_; });
}

void chat_cancellation_request(ChatCancellation& token, std::source_location where) {
  bool first = false;
  {
    std::lock_guard lock(token.mutex_);
    // Tested and set under one lock, so of two simultaneous requests exactly one logs.
    first = !token.cancelled_;
    token.cancelled_ = true;
  }
  token.cancelled_changed_.notify_all();
  if (first) {
    common::logger(kLogTarget)
        ->warn("chat cancellation first requested location={}:{}", where.file_name(), where.line());
  }
}

}  // namespace tarvo::desktop

/*
 * Ties the end of a chat record to a one-way signal: the destructor and move assignment both go
 * through release(), and waiters keep the signal alive through their own shared pointer.
 */
#include "desktop/state/running_chat.hpp"

#include <utility>

namespace tarvo::desktop {

void FinishedSignal::set() {
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
  }
  changed_.notify_all();
}

void FinishedSignal::wait() const {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return finished_; });
}

bool FinishedSignal::wait_until(std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_until(lock, deadline, [&] { return finished_; });
}

RunningChat::RunningChat(std::optional<std::string> stream_id, assistant::ChatCancellation cancellation)
    : stream_id_(std::move(stream_id)), cancellation_(std::move(cancellation)) {}

// Overwriting a record discards its chat, so that chat's waiters are woken before the new fields
// arrive.
RunningChat& RunningChat::operator=(RunningChat&& other) noexcept {
  if (this != &other) {
    release();
    stream_id_ = std::move(other.stream_id_);
    cancellation_ = std::move(other.cancellation_);
    finished_ = std::move(other.finished_);
  }
  return *this;
}

RunningChat::~RunningChat() { release(); }

// The exchange leaves `finished_` null, so releasing again, or releasing a moved-from record, does
// nothing.
void RunningChat::release() noexcept {
  // The signal first: a waiter woken now finds the window free.
  if (auto finished = std::exchange(finished_, nullptr)) finished->set();
}

}  // namespace tarvo::desktop

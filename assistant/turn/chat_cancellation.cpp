#include "assistant/turn/chat_cancellation.hpp"

#include "common/logging/logging.hpp"

#include <condition_variable>
#include <mutex>
#include <utility>

namespace tarvo::assistant {

ChatCancellation::ChatCancellation() : ChatCancellation(nullptr) {}

ChatCancellation::ChatCancellation(std::shared_ptr<const void> attached)
    : requested_(std::make_shared<std::atomic<bool>>(false)),
      first_(std::make_shared<FirstRequest>()),
      attached_(std::move(attached)) {}

bool ChatCancellation::is_cancelled() const { return requested_->load(); }

bool ChatCancellation::wait_until(std::chrono::steady_clock::time_point deadline) const {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  // Nobody notifies `wake`: the stop request, made after the flag is set,
  // ends the wait.
  return wake.wait_until(lock, stop_.get_token(), deadline, [this] { return is_cancelled(); });
}

std::optional<CancellationSource> ChatCancellation::first_request() const {
  if (!first_->set.load()) return std::nullopt;
  return first_->source;
}

void chat_cancellation_request(const ChatCancellation& token, std::source_location where) {
  ChatCancellation::FirstRequest& first = *token.first_;
  std::call_once(first.once, [&] {
    first.source = CancellationSource{where.file_name(), static_cast<std::uint32_t>(where.line())};
    first.set.store(true);
  });
  const bool already = token.requested_->exchange(true);
  std::stop_source stop = token.stop_;  // a copy shares the stop state
  stop.request_stop();
  if (already) return;
  common::logger(kChatLogTarget)
      ->warn("{} source_file={} source_line={}", kCancellationRequestedMessage, where.file_name(), where.line());
}

DelayOutcome cancellable_delay(std::chrono::nanoseconds duration, const std::stop_token& cancellation) {
  if (cancellation.stop_requested()) return DelayOutcome::kCancelled;
  const auto now = std::chrono::steady_clock::now();
  const auto room = std::chrono::steady_clock::time_point::max() - now;
  const auto deadline = duration >= room
                            ? std::chrono::steady_clock::time_point::max()
                            : now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(duration);
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  // Nobody notifies `wake`: only a stop request ends the wait early, and it
  // wakes the wait at once instead of at the next poll.
  wake.wait_until(lock, cancellation, deadline, [] { return false; });
  return cancellation.stop_requested() ? DelayOutcome::kCancelled : DelayOutcome::kElapsed;
}

}  // namespace tarvo::assistant

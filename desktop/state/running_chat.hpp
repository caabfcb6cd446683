#pragma once

// The record of the chat a window runs, kept in AppState's running-chat map
// under the window's label from the moment its controller accepts the turn
// until the controller tidies up after it.
//
// `chat_stop` cancels through the record's token and then waits on its
// `finished` signal, which is set when the record is discarded (removed from
// the map or dropped any other way), so a stop returns only once the window
// is free for its next chat:
//
//   RunningChat chat(stream_id, token);        // inserted under the label
//   auto finished = chat.finished();           // a waiter's handle
//   ... (*chats)->erase(label);                // sets it, wakes every waiter
//   finished->wait();

#include "assistant/turn/chat_cancellation.hpp"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tarvo::desktop {

// A flag that goes from false to true once, waking everyone who waits for it.
// Nothing that can fail runs while its mutex is held, so it has no broken
// state to report.
class FinishedSignal {
 public:
  void set();
  // Returns once the flag is set; no time limit.
  void wait() const;
  // False when the deadline passed first.
  bool wait_until(std::chrono::steady_clock::time_point deadline) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool finished_ = false;
};

class RunningChat {
 public:
  RunningChat(std::optional<std::string> stream_id, assistant::ChatCancellation cancellation);
  RunningChat(RunningChat&& other) noexcept = default;
  RunningChat& operator=(RunningChat&& other) noexcept;
  RunningChat(const RunningChat&) = delete;
  RunningChat& operator=(const RunningChat&) = delete;
  // Discarding the record sets its signal.
  ~RunningChat();

  const std::optional<std::string>& stream_id() const { return stream_id_; }
  const assistant::ChatCancellation& cancellation() const { return cancellation_; }
  // A handle that stays usable after the record is gone.
  std::shared_ptr<const FinishedSignal> finished() const { return finished_; }

 private:
  void release() noexcept;

  std::optional<std::string> stream_id_;
  assistant::ChatCancellation cancellation_;
  // Null only in a record that was moved from.
  std::shared_ptr<FinishedSignal> finished_ = std::make_shared<FinishedSignal>();
};

}  // namespace tarvo::desktop

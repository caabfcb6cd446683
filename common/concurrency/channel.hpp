#pragma once

// Multi-producer, single-consumer channels for handing work between threads.
//
//   auto [tx, rx] = unbounded_channel<Job>();
//   std::jthread worker([rx = std::move(rx)]() mutable {
//     while (auto job = rx.recv()) run(*job);   // ends once every sender is gone
//   });
//   tx.send(job);
//
// A channel closes when the last Sender goes away, when the Receiver goes
// away, or when either side calls close(). After that, sends fail; the
// receiver still gets every value sent before, then sees Closed.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tarvo::common {

enum class RecvStatus { Value, Timeout, Closed };
enum class TrySendStatus { Sent, Full, Closed };

template <class T>
struct Received {
  RecvStatus status;
  std::optional<T> value;  // present exactly when status is Value
};

template <class T>
class Sender;
template <class T>
class Receiver;

namespace detail {

template <class T>
class ChannelState {
 public:
  explicit ChannelState(std::optional<size_t> capacity) : capacity_(capacity) {}

  bool send(T&& value) {
    std::unique_lock lock(mutex_);
    not_full_.wait(lock, [&] { return closed_ || has_room(); });
    if (closed_) return false;
    push(std::move(value), lock);
    return true;
  }

  TrySendStatus try_send(T&& value) {
    std::unique_lock lock(mutex_);
    if (closed_) return TrySendStatus::Closed;
    if (!has_room()) return TrySendStatus::Full;
    push(std::move(value), lock);
    return TrySendStatus::Sent;
  }

  Received<T> recv() {
    std::unique_lock lock(mutex_);
    not_empty_.wait(lock, [&] { return ready(); });
    return take(lock);
  }

  template <class Clock, class Duration>
  Received<T> recv_until(const std::chrono::time_point<Clock, Duration>& deadline) {
    std::unique_lock lock(mutex_);
    if (!not_empty_.wait_until(lock, deadline, [&] { return ready(); })) return {RecvStatus::Timeout, std::nullopt};
    return take(lock);
  }

  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    not_empty_.notify_all();
    not_full_.notify_all();
  }

  void add_sender() {
    std::lock_guard lock(mutex_);
    ++senders_;
  }

  void drop_sender() {
    bool last;
    {
      std::lock_guard lock(mutex_);
      last = --senders_ == 0;
    }
    if (last) close();
  }

 private:
  bool has_room() const { return !capacity_ || queue_.size() < *capacity_; }
  bool ready() const { return closed_ || !queue_.empty(); }

  // Values sent before the close are still delivered.
  Received<T> take(std::unique_lock<std::mutex>& lock) {
    if (queue_.empty()) return {RecvStatus::Closed, std::nullopt};
    Received<T> received{RecvStatus::Value, std::move(queue_.front())};
    queue_.pop_front();
    lock.unlock();
    not_full_.notify_one();
    return received;
  }

  void push(T&& value, std::unique_lock<std::mutex>& lock) {
    queue_.push_back(std::move(value));
    lock.unlock();
    not_empty_.notify_one();
  }

  std::mutex mutex_;
  std::condition_variable not_empty_;
  std::condition_variable not_full_;
  std::deque<T> queue_;
  const std::optional<size_t> capacity_;
  size_t senders_ = 1;
  bool closed_ = false;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::optional<size_t> capacity);

}  // namespace detail

template <class T>
class Sender {
 public:
  Sender(const Sender& other) : state_(other.state_) {
    if (state_) state_->add_sender();
  }
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() {
    if (state_) state_->drop_sender();
  }

  // Waits while a bounded channel is full. False when the channel is closed;
  // the value is then dropped.
  bool send(T value) { return state_->send(std::move(value)); }
  TrySendStatus try_send(T value) { return state_->try_send(std::move(value)); }
  void close() { state_->close(); }

 private:
  friend std::pair<Sender<T>, Receiver<T>> detail::make_channel<T>(std::optional<size_t>);
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Receiver() {
    if (state_) state_->close();
  }

  // The next value, or nothing once the channel is closed and drained.
  std::optional<T> recv() { return std::move(state_->recv().value); }

  template <class Clock, class Duration>
  Received<T> recv_until(std::chrono::time_point<Clock, Duration> deadline) {
    return state_->recv_until(deadline);
  }

  template <class Rep, class Period>
  Received<T> recv_for(std::chrono::duration<Rep, Period> timeout) {
    return recv_until(std::chrono::steady_clock::now() + timeout);
  }

  void close() { state_->close(); }

 private:
  friend std::pair<Sender<T>, Receiver<T>> detail::make_channel<T>(std::optional<size_t>);
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  std::shared_ptr<detail::ChannelState<T>> state_;
};

namespace detail {

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::optional<size_t> capacity) {
  auto state = std::make_shared<ChannelState<T>>(capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace detail

template <class T>
std::pair<Sender<T>, Receiver<T>> unbounded_channel() {
  return detail::make_channel<T>(std::nullopt);
}

// Holds at most `capacity` values (at least one) before send() waits.
template <class T>
std::pair<Sender<T>, Receiver<T>> bounded_channel(size_t capacity) {
  return detail::make_channel<T>(capacity == 0 ? 1 : capacity);
}

}  // namespace tarvo::common

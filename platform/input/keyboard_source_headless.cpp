/*
 * Plays a keyboard in memory, with all state behind one mutex. press and release update the set of
 * held keys and pass the event on: into the queue while a filter is installed, otherwise straight
 * to the delivered list. dispatch then takes queued events through the filter, which decides
 * whether each ends up as swallowed or delivered.
 */
#include "platform/input/keyboard_source_headless.hpp"

#include <utility>

namespace tarvo::platform {

// A key counts from the moment of its press, even while its event still waits in the queue.
bool HeadlessKeyboard::any_key_down() const {
  std::lock_guard lock(mutex_);
  return !down_.empty();
}

tl::expected<void, std::string> HeadlessKeyboard::install_filter(KeyFilter filter) {
  std::lock_guard lock(mutex_);
  // A failure that was set returns before anything changes, so the events meant for the next
  // install stay for a later attempt.
  if (auto failed = failure_locked(Operation::install_filter); !failed) return failed;
  if (filter_) return tl::unexpected(std::string("a keyboard filter is already installed"));
  filter_ = std::move(filter);
  // The filter is already in place, so these events are queued for it. The exchange empties the
  // list, and they are played once.
  for (const KeyEvent& event : std::exchange(on_install_, {})) apply_locked(event);
  return {};
}

tl::expected<void, std::string> HeadlessKeyboard::remove_filter() {
  std::lock_guard lock(mutex_);
  if (auto failed = failure_locked(Operation::remove_filter); !failed) return failed;
  if (!filter_) return tl::unexpected(std::string("no keyboard filter is installed"));
  filter_.reset();
  // What the filter never saw goes on to the applications.
  for (const Item& item : queue_) {
    if (const auto* event = std::get_if<KeyEvent>(&item)) delivered_.push_back(*event);
  }
  // Markers still waiting are dropped and never reported.
  queue_.clear();
  return {};
}

tl::expected<void, std::string> HeadlessKeyboard::post_marker() {
  std::lock_guard lock(mutex_);
  if (auto failed = failure_locked(Operation::post_marker); !failed) return failed;
  // Success is reported even when markers are being lost; the caller only notices that dispatch
  // never returns true.
  if (!markers_lost_) queue_.emplace_back(Marker{});
  return {};
}

bool HeadlessKeyboard::dispatch(std::size_t limit) {
  // With A, a marker and B waiting, a limit of 5 filters A, returns true at the marker and leaves
  // B queued.
  for (std::size_t handed = 0; handed < limit; ++handed) {
    KeyEvent event;
    KeyFilter filter;
    {
      std::lock_guard lock(mutex_);
      // Checked anew for each event, since the queue and the filter can change while the lock is
      // released.
      if (queue_.empty() || !filter_) return false;
      Item item = queue_.front();
      queue_.pop_front();
      if (std::holds_alternative<Marker>(item)) return true;
      event = std::get<KeyEvent>(item);
      // The copy stays valid if the filter is removed while it runs.
      filter = *filter_;
    }
    // Called without the lock: a filter may look at the keyboard itself.
    const KeyVerdict verdict = filter(event);
    std::lock_guard lock(mutex_);
    (verdict == KeyVerdict::swallow ? swallowed_ : delivered_).push_back(event);
  }
  return false;
}

void HeadlessKeyboard::press(std::uint32_t key) {
  std::lock_guard lock(mutex_);
  apply_locked({.key = key, .down = true});
}

void HeadlessKeyboard::release(std::uint32_t key) {
  std::lock_guard lock(mutex_);
  apply_locked({.key = key, .down = false});
}

void HeadlessKeyboard::on_next_install(std::vector<KeyEvent> events) {
  std::lock_guard lock(mutex_);
  on_install_.insert(on_install_.end(), events.begin(), events.end());
}

// The error is returned by every call of that operation until it is cleared with an empty
// optional.
void HeadlessKeyboard::set_failure(Operation operation, std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  if (error) {
    failures_[operation] = std::move(*error);
  } else {
    failures_.erase(operation);
  }
}

void HeadlessKeyboard::lose_markers(bool lost) {
  std::lock_guard lock(mutex_);
  markers_lost_ = lost;
}

std::vector<KeyEvent> HeadlessKeyboard::delivered() const {
  std::lock_guard lock(mutex_);
  return delivered_;
}

std::vector<KeyEvent> HeadlessKeyboard::swallowed() const {
  std::lock_guard lock(mutex_);
  return swallowed_;
}

bool HeadlessKeyboard::filter_installed() const {
  std::lock_guard lock(mutex_);
  return filter_.has_value();
}

// The caller must hold the mutex.
void HeadlessKeyboard::apply_locked(const KeyEvent& event) {
  if (event.down) {
    down_.insert(event.key);
  } else {
    down_.erase(event.key);
  }
  if (filter_) {
    queue_.emplace_back(event);
  } else {
    delivered_.push_back(event);
  }
}

tl::expected<void, std::string> HeadlessKeyboard::failure_locked(Operation operation) const {
  auto found = failures_.find(operation);
  if (found == failures_.end()) return {};
  return tl::unexpected(found->second);
}

}  // namespace tarvo::platform

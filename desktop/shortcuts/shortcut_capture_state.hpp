#pragma once

// Shortcut recording sessions: at most one is pending in the whole process,
// owned by the token its `capture_shortcut` call created; cancellations are
// remembered for a while so that a cancel that overtakes its own start still
// counts. The recording runs on a thread of its own, whose thread-local
// session state the keyboard hook reads.

#include "common/concurrency/poison_mutex.hpp"
#include "platform/shell/shell.hpp"

#include <tl/expected.hpp>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::desktop {

// Shared by the pending slot, the session's guard and the recording; two
// tokens are the same owner only when they are the same object.
struct CaptureOwnerToken {
  // Set by a cancel for this session; the recording reads it without a lock.
  std::atomic<bool> cancel_requested{false};
};
using CaptureOwner = std::shared_ptr<CaptureOwnerToken>;

struct PendingCapture {
  std::string window_label;
  std::string capture_id;  // 1 to 128 bytes, chosen by the front end
  CaptureOwner owner_token;
};

struct CancelledCapture {
  std::string window_label;
  std::string capture_id;
  std::chrono::steady_clock::time_point at;
};

struct ShortcutCaptureState {
  std::optional<PendingCapture> pending_capture;
  std::deque<CancelledCapture> cancelled_captures;  // oldest first
};

inline constexpr std::size_t kCancelledCaptureLimit = 64;

// The state of the process.
common::PoisonMutex<ShortcutCaptureState>& shortcut_capture_state();

// Empties the pending slot when `owner` still owns it; a newer session stays.
// With the lock poisoned nothing changes.
void release_pending_capture(common::PoisonMutex<ShortcutCaptureState>& state, const CaptureOwner& owner);

// Releases the pending slot when the session ends, however it ends (also
// when its work is dropped without ever running).
class PendingCaptureGuard {
 public:
  PendingCaptureGuard(common::PoisonMutex<ShortcutCaptureState>& state, CaptureOwner owner)
      : state_(&state), owner_(std::move(owner)) {}
  PendingCaptureGuard(PendingCaptureGuard&& other) noexcept : state_(other.state_), owner_(std::move(other.owner_)) {}
  PendingCaptureGuard& operator=(PendingCaptureGuard&&) = delete;
  PendingCaptureGuard(const PendingCaptureGuard&) = delete;
  PendingCaptureGuard& operator=(const PendingCaptureGuard&) = delete;
  ~PendingCaptureGuard() {
    if (owner_) release_pending_capture(*state_, owner_);
  }

  const CaptureOwner& owner() const { return owner_; }

 private:
  common::PoisonMutex<ShortcutCaptureState>* state_;
  CaptureOwner owner_;
};

// What a recording session keeps on its own thread for the keyboard hook.
struct CaptureSessionState {
  platform::Shell* shell = nullptr;  // for the ready event
  std::string window_label;
  std::string capture_id;
  CaptureOwner owner;
};

// The calling thread's slot, empty until a session fills it.
std::optional<CaptureSessionState>& capture_thread_state();

// Empties the calling thread's slot and drops what it held, so that no state
// of one session survives into the next on the same thread. Only called once
// the hook that reads the slot is removed.
void reset_capture_thread_state();

// Tells the window that asked for the recording that it is listening now:
// "tarvo://shortcut-capture-ready" with {"captureId": id} to that label only.
// The shell's error comes back as its text.
tl::expected<void, std::string> emit_shortcut_capture_ready(const CaptureSessionState& session);

}  // namespace tarvo::desktop

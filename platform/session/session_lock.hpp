#pragma once

// Whether the desktop session this process runs in is locked, as logind
// reports it (the session's LockedHint, which screen lockers set while the
// lock screen holds the input).

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

namespace tarvo::platform {

// Asks logind once over the system bus. A process that cannot ask (no
// system bus, no logind, no session of its own, as under Xvfb in CI) is
// treated as unlocked: recording is then never refused for a lock that
// nothing can report.
bool session_locked_hint();

// The lock state for a caller that asks many times a second (a shortcut
// recording checks it on every pass): logind is asked again only once
// kSessionLockRecheck has passed since the last answer.
inline constexpr std::chrono::milliseconds kSessionLockRecheck{100};

class SessionLockWatch {
 public:
  using Clock = std::chrono::steady_clock;

  explicit SessionLockWatch(std::function<bool()> ask = session_locked_hint,
                            std::function<Clock::time_point()> now = Clock::now)
      : ask_(std::move(ask)), now_(std::move(now)) {}

  bool locked();

 private:
  std::function<bool()> ask_;
  std::function<Clock::time_point()> now_;
  std::optional<Clock::time_point> asked_at_;
  bool locked_ = false;
};

}  // namespace tarvo::platform

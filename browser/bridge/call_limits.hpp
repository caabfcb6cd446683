#pragma once

// What every blocking operation of the browser bridge is handed: the
// caller's deadline on the monotonic clock and its cancellation probe, which
// answers true once the caller wants the operation to stop. Operations ask
// both at fixed points and pass them on.

#include <chrono>
#include <functional>

namespace tarvo::browser {

struct CallLimits {
  std::chrono::steady_clock::time_point deadline;
  std::function<bool()> cancelled = [] { return false; };

  bool passed() const { return std::chrono::steady_clock::now() >= deadline; }
  // Cancelled or out of time.
  bool over() const { return cancelled() || passed(); }
};

}  // namespace tarvo::browser

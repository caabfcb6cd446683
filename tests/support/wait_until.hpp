#pragma once

// Waiting in a test for something another process or thread brings about:
// the condition is asked every 10 ms until it holds or the generous limit
// passes, so a test never sleeps a guessed time.

#include <chrono>
#include <functional>
#include <thread>

namespace tarvo::testing {

inline bool wait_until(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace tarvo::testing

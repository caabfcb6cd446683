/*
 * Polls a condition against a steady-clock deadline; the condition is asked before the clock, so
 * even a zero limit can succeed.
 */
#include "tests/support/wait.hpp"

#include <thread>

namespace tarvo::testing {

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace tarvo::testing

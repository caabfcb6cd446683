#pragma once

// A guardian program of the test's own, its reports read as they come: a
// test knows from it that the X server has delivered the user's input to a
// recording client.

#include "tests/support/child_process.hpp"

#include <chrono>
#include <cstdint>
#include <optional>

namespace tarvo::cua::service {

// The guardian program with its reports read as they come.
class GuardianProcess {
 public:
  GuardianProcess() : child_({TARVO_CUA_SERVICE, "--input-guardian"}) {}

  // The next report; none when the guardian ended or went quiet.
  std::optional<std::uint64_t> next(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    unsigned char bytes[8];
    if (!child_.read_exact(bytes, sizeof bytes, limit)) return std::nullopt;
    std::uint64_t count = 0;
    for (int i = 7; i >= 0; --i) count = (count << 8) | bytes[i];
    return count;
  }
  // Reports until one reaches `count`; the last one read.
  std::optional<std::uint64_t> until_at_least(std::uint64_t count) {
    std::optional<std::uint64_t> last;
    while ((last = next()) && *last < count) {
    }
    return last;
  }
  std::optional<int> stop() {
    child_.close_input();
    return child_.wait();
  }

 private:
  tarvo::testing::ChildProcess child_;
};

}  // namespace tarvo::cua::service

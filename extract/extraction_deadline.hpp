#pragma once

// The time by which the extraction running on this thread must end. The
// caller that gives up a file at its deadline sets it around the reading;
// a reader whose work grows with a hostile document (the open-document cell
// walk) checks it as it goes and gives up with ExtractionError::deadline(),
// so a given-up reading ends instead of running on beside the ones that
// replace it. Readers inside a C library cannot check it and run to their end.

#include <chrono>
#include <cstdint>
#include <functional>

namespace tarvo::extract {

using DeadlineClock = std::function<std::chrono::steady_clock::time_point()>;

// Sets the thread's deadline for as long as it lives; the one it replaces
// comes back after it. `clock` reads the time (the steady clock when empty).
class ExtractionDeadlineScope {
 public:
  struct Deadline {
    std::chrono::steady_clock::time_point at;
    DeadlineClock clock;
    bool reached = false;
  };

  explicit ExtractionDeadlineScope(std::chrono::steady_clock::time_point deadline, DeadlineClock clock = {});
  ~ExtractionDeadlineScope();
  ExtractionDeadlineScope(const ExtractionDeadlineScope&) = delete;
  ExtractionDeadlineScope& operator=(const ExtractionDeadlineScope&) = delete;

  // Whether a reader gave up at this deadline: what it read is partial.
  bool reached() const { return own_.reached; }

 private:
  Deadline own_;
  Deadline* previous_;
};

// A walk's view of the thread's deadline: asks the clock once every
// kDeadlineStride steps, so checking at every node costs next to nothing.
class DeadlineWatch {
 public:
  static constexpr std::uint32_t kDeadlineStride = 1024;
  // True from the step at which the deadline is seen to have passed; never
  // with no deadline set.
  bool passed();

 private:
  std::uint32_t steps_ = 0;
  bool passed_ = false;
};

}  // namespace tarvo::extract

// The thread's extraction deadline; see extraction_deadline.hpp.

#include "extract/extraction_deadline.hpp"

#include <utility>

namespace tarvo::extract {

namespace {

// Points at the innermost live scope of this thread, or is null when no deadline is set.
thread_local ExtractionDeadlineScope::Deadline* current_deadline = nullptr;

}  // namespace

ExtractionDeadlineScope::ExtractionDeadlineScope(std::chrono::steady_clock::time_point deadline,
                                                 DeadlineClock clock)
    : own_{deadline, std::move(clock)}, previous_(current_deadline) {
  if (!own_.clock) own_.clock = [] { return std::chrono::steady_clock::now(); };
  // The address of a member is published here, which is why scopes cannot be copied. Nested scopes
  // must end in reverse order on their own thread.
  current_deadline = &own_;
}

ExtractionDeadlineScope::~ExtractionDeadlineScope() { current_deadline = previous_; }

bool DeadlineWatch::passed() {
  if (passed_) return true;
  // Without a deadline no steps are counted; with one, the clock is first read on call 1,024.
  if (current_deadline == nullptr || ++steps_ % kDeadlineStride != 0) return false;
  passed_ = current_deadline->clock() >= current_deadline->at;
  if (passed_) current_deadline->reached = true;
  return passed_;
}

}  // namespace tarvo::extract

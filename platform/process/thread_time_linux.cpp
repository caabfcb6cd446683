#include "platform/process/thread_time.hpp"

#include <time.h>

namespace tarvo::platform {

std::chrono::nanoseconds thread_cpu_time() {
  timespec now{};
  // The calling thread's own clock always exists; a failure reads as no time used.
  if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) return std::chrono::nanoseconds{0};
  return std::chrono::seconds{now.tv_sec} + std::chrono::nanoseconds{now.tv_nsec};
}

}  // namespace tarvo::platform

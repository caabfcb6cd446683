#pragma once

// The processor time the calling thread has used: what a piece of work
// cost, whatever else the machine was doing while it ran.

#include <chrono>

namespace tarvo::platform {

std::chrono::nanoseconds thread_cpu_time();

}  // namespace tarvo::platform

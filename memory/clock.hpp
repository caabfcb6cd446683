#pragma once

// "Now" as the memory store writes it: whole Unix seconds of the system
// clock, read when the row is written.

#include "common/time/time.hpp"

#include <chrono>
#include <cstdint>

namespace tarvo::memory {

inline std::int64_t now_seconds() { return common::unix_seconds(std::chrono::system_clock::now()); }

}  // namespace tarvo::memory

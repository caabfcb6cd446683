#pragma once

#include <atomic>
#include <cstdint>

namespace tarvo::file_watch {

// Generation of the automatic index. Index recovery raises it so that every
// worker holding an index configuration key computed before the recovery sees
// a different key afterwards and starts over.
extern std::atomic<std::uint64_t> index_generation_counter;

// The counter's value, read atomically.
std::uint64_t current_index_generation();

// Raises the counter by one and returns the new value.
std::uint64_t increment_index_generation();

}  // namespace tarvo::file_watch

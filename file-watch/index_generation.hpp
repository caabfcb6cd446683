#pragma once

#include <cstdint>

namespace tarvo::file_watch {

// Generation of the automatic index. Index recovery raises it so that every
// worker holding an index configuration key computed before the recovery sees
// a different key afterwards and starts over.
std::uint64_t current_index_generation();

// Raises the generation by one and returns the new value.
std::uint64_t increment_index_generation();

}  // namespace tarvo::file_watch

#pragma once

// The two app settings that decide whether a message may be learned from:
// the learning switch and the ignore mark that clearing knowledge leaves.

#include "memory/memory_error.hpp"
#include "store/connection.hpp"

#include <tl/expected.hpp>

#include <cstdint>

namespace tarvo::memory {

// False only while the switch holds exactly "false"; a missing row or any
// other value (even "False") means on.
tl::expected<bool, MemoryError> learning_enabled(store::Connection& connection);

// Messages with an id at or below this are never learned from; absent or not
// a signed decimal reads as 0.
tl::expected<std::int64_t, MemoryError> ignore_through_message_id(store::Connection& connection);

}  // namespace tarvo::memory

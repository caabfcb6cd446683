#pragma once

// Queueing a stored user message for the memory learner. The message writers
// call this right after inserting a message, on the same connection and
// inside their own transaction, so a message and its job commit together.

#include "memory/memory_error.hpp"
#include "store/connection.hpp"

#include <tl/expected.hpp>

#include <cstdint>

namespace tarvo::memory {

inline constexpr std::string_view kJobPending = "pending";
inline constexpr std::string_view kJobSkipped = "skipped";

// True when a new "pending" job was stored. A user message of the selected
// revision, above the ignore mark, with learning on, gets a job: "skipped"
// when it holds a credential marker or no eligible prose, else "pending".
// Any other message, or one that already has a job, is left alone (false).
// Opens no transaction.
tl::expected<bool, MemoryError> enqueue_memory_learning_job(store::Connection& connection, std::int64_t message_id);

}  // namespace tarvo::memory

#pragma once

// Memory-learning jobs whose paid request was interrupted wait in the state
// "requires_recovery": running them again could pay twice for the same
// work. Once that request has been settled or released (by the user, or by
// the recovery pass), they may go back to the learner's queue.

#include "store/connection.hpp"
#include "store/error.hpp"

#include <tl/expected.hpp>

#include <cstdint>

namespace tarvo::desktop {

// Puts every job waiting for recovery back to "pending", with its attempts
// and its next attempt time reset to 0; the number of jobs put back.
tl::expected<std::int64_t, store::StoreError> requeue_recoverable_learning_jobs(store::Connection& connection);

}  // namespace tarvo::desktop

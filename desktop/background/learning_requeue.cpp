/*
 * Resets the waiting jobs in a single UPDATE statement.
 */
#include "desktop/background/learning_requeue.hpp"

#include "common/try.hpp"

namespace tarvo::desktop {

tl::expected<std::int64_t, store::StoreError> requeue_recoverable_learning_jobs(store::Connection& connection) {
  TRY(connection.execute(
      "UPDATE memory_learning_jobs SET status='pending',attempts=0,next_attempt_at=0 "
      "WHERE status='requires_recovery'"));
  // Counts the rows of the UPDATE just run, so no other statement may come between; 0 when none
  // waited.
  return connection.changes();
}

}  // namespace tarvo::desktop

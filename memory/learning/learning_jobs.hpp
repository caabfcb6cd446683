#pragma once

// The queue of learning jobs: one row per user message that the memory
// learner is to learn from. Messages are queued when they are stored (and,
// for older ones, by the learner's history pass); the learning step claims
// the newest due job, and its outcome is recorded here. A job whose paid
// request ended in doubt waits in "requires_recovery" until that request is
// settled, so the same work is never paid for twice on its own.

#include "memory/knowledge/knowledge_recall.hpp"
#include "memory/memory_error.hpp"
#include "memory/conversations/messages.hpp"
#include "store/connection.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::memory {

inline constexpr std::string_view kJobPending = "pending";
inline constexpr std::string_view kJobSkipped = "skipped";

// A running job whose claim is older than this is taken as abandoned.
inline constexpr std::int64_t kStaleJobSeconds = 120;
// A job is not claimed again once it has used this many attempts.
inline constexpr std::int64_t kMaxLearningAttempts = 3;
// A billing rejection before dispatch is tried again after this long.
inline constexpr std::int64_t kRejectedRetrySeconds = 60;
// Longest failure text kept on a job, in characters.
inline constexpr std::size_t kLearningErrorLimit = 500;
// Times a job may go back to the queue from "requires_recovery"; one more
// doubtful failure after that ends it as "failed", so a request that keeps
// ending in doubt is not paid for again every time recovery runs.
inline constexpr std::int64_t kMaxLearningRecoveries = 3;
inline constexpr std::size_t kHistoryQueueLimit = 200;
inline constexpr std::string_view kBillingPredispatchRejected = "billing_predispatch_rejected";

// True when a new "pending" job was stored. A user message of the selected
// revision, above the ignore mark, with learning on, gets a job: "skipped"
// when it holds a credential marker or no eligible prose, else "pending".
// Any other message, or one that already has a job, is left alone (false).
// Opens no transaction.
tl::expected<bool, MemoryError> enqueue_memory_learning_job(store::Connection& connection, std::int64_t message_id);

// Queues the newest user messages that have no job yet (at most `limit`,
// clamped to 1..200); the number of new pending jobs. Stops at the first
// error; jobs queued before it stay.
tl::expected<std::size_t, MemoryError> queue_unlearned_history(store::Connection& connection, std::size_t limit);

// In one immediate transaction: frees running jobs claimed more than two
// minutes ago (they become "failed", claimable while attempts remain), then
// marks the newest due job "running" and returns it. None while learning is
// off or when nothing is due.
tl::expected<std::optional<LearningJob>, MemoryError> claim_next_learning_job(store::Connection& connection);

// What the model is told is already known about a message: the recalled
// topics first, then the newest facts, one record per topic key, at most 100.
tl::expected<std::vector<MemoryObservation>, MemoryError> load_known_facts_for_learning(store::Connection& connection,
                                                                                       std::string_view message);

// Records a failed request on a job that is still running. A text holding
// "billing_predispatch_rejected" gives the attempt back and retries after a
// minute; any other text parks the job as "requires_recovery".
tl::expected<void, MemoryError> record_learning_failure(store::Connection& connection, const LearningJob& job,
                                                        std::string_view failure);

// Ends a running job as "failed" for good: its request was answered, but the
// answer cannot be used, and asking again under the same request key would
// bring back the same answer.
tl::expected<void, MemoryError> record_unusable_learning_answer(store::Connection& connection, const LearningJob& job,
                                                                std::string_view failure);

// A job that failed, or that waits for its paid request to be settled, as
// the memory screen lists it: what failed and which message it learns from.
struct FailedLearningJob {
  std::int64_t message_id = 0;
  std::string status;  // "failed" or "requires_recovery"
  std::int64_t attempts = 0;
  std::int64_t updated_at = 0;  // Unix seconds
  std::string error;            // the last failure's text; empty when none was kept
  std::string message;          // the user message the job learns from
};
inline constexpr std::size_t kFailedJobsListed = 50;

// The newest such jobs of messages still shown, at most kFailedJobsListed.
tl::expected<std::vector<FailedLearningJob>, MemoryError> failed_learning_jobs(store::Connection& connection);

// Puts a failed job back in the queue as the user asked: "pending", its
// attempts and next attempt time at 0, its error kept until the next
// outcome. A job waiting for recovery is left to recovery, which settles its
// paid request first. False when no failed job has that message.
tl::expected<bool, MemoryError> retry_failed_learning_job(store::Connection& connection, std::int64_t message_id);

// Puts every job waiting for recovery back to "pending" with its attempts and
// next attempt time at 0, unless it has been put back three times already:
// then it ends "failed". The number of jobs changed.
tl::expected<std::int64_t, MemoryError> requeue_recoverable_learning_jobs(store::Connection& connection);

}  // namespace tarvo::memory

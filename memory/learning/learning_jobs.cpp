/*
 * Moves rows of memory_learning_jobs, addressed by message id, through their states. Enqueueing
 * inserts a user message as pending or skipped, and claim_next_learning_job marks one job as
 * running. The two record functions act only on a job still running and turn it into failed or
 * requires_recovery, from where the requeue and retry functions can make it pending again.
 * load_known_facts_for_learning touches no job; it collects the facts already known for a message.
 * Enqueueing and claiming do nothing while learning is off.
 */
#include "memory/learning/learning_jobs.hpp"

#include "common/try.hpp"
#include "common/text/unicode.hpp"
#include "memory/app_settings.hpp"
#include "memory/clock.hpp"
#include "memory/learning/learning_switch.hpp"
#include "memory/learning/secret_filter.hpp"

#include <algorithm>
#include <set>
#include <string>

namespace tarvo::memory {

namespace {

constexpr std::size_t kRecalledKnownFacts = 20;
constexpr std::size_t kRecentKnownFacts = 100;
constexpr std::size_t kMaxKnownFacts = 100;

// The marker check looks at the full content, before eligible_source_text reduces it. A message
// with a marker, or with only white space left after the reduction, is skipped.
std::string_view job_status_for(std::string_view content) {
  if (contains_secret_marker(content)) return kJobSkipped;
  if (common::trim_white_space(eligible_source_text(content)).empty()) return kJobSkipped;
  return kJobPending;
}

}  // namespace

tl::expected<bool, MemoryError> enqueue_memory_learning_job(store::Connection& connection, std::int64_t message_id) {
  if (!TRY(learning_enabled(connection))) return false;

  struct Row {
    std::string role;
    std::string content;
  };
  std::optional<Row> row;
  {
    auto select = TRY(connection.prepare("SELECT role,content FROM active_messages WHERE id=?1"));
    TRY(select.bind_all(message_id));
    if (TRY(select.step())) row = Row{select.column_text(0).value_or(""), select.column_text(1).value_or("")};
  }
  // Not in the selected revision of its conversation (or gone).
  if (!row) return false;
  const bool from_user = row->role == "user";
  const std::string& content = row->content;

  // The mark itself is excluded too: with a mark of 50, message 50 is refused and 51 is accepted.
  // Refused messages get no job row.
  if (!from_user || message_id <= TRY(ignore_through_message_id(connection))) return false;

  const std::string_view status = job_status_for(content);
  // A message that already has a job keeps it unchanged, whatever its status, so enqueueing twice
  // does not restart anything.
  TRY(connection.execute("INSERT OR IGNORE INTO memory_learning_jobs(message_id,status,updated_at)\nVALUES(?1,?2,?3)",
                         message_id, status, now_seconds()));
  // False for a skipped message even though its row was just inserted. That row still matters: it
  // keeps queue_unlearned_history from picking the message again.
  return connection.changes() > 0 && status == kJobPending;
}

tl::expected<std::size_t, MemoryError> queue_unlearned_history(store::Connection& connection, std::size_t limit) {
  if (!TRY(learning_enabled(connection))) return 0;
  // The ids are collected first, so the SELECT is finished before the loop inserts into the table
  // it reads.
  std::vector<std::int64_t> ids;
  {
    auto select = TRY(connection.prepare(
        "SELECT id FROM active_messages WHERE role='user' AND NOT EXISTS\n"
        "(SELECT 1 FROM memory_learning_jobs j WHERE j.message_id=active_messages.id)\n"
        "ORDER BY id DESC LIMIT ?1"));
    // A limit of 0 becomes 1, and anything above kHistoryQueueLimit is cut to it. The newest
    // messages are taken first.
    TRY(select.bind_all(std::clamp<std::size_t>(limit, 1, kHistoryQueueLimit)));
    while (TRY(select.step())) ids.push_back(select.column_int64(0));
  }
  // Counts only jobs that became pending, so it can be lower than the number of ids.
  std::size_t queued = 0;
  for (const std::int64_t id : ids) {
    if (TRY(enqueue_memory_learning_job(connection, id))) ++queued;
  }
  return queued;
}

tl::expected<std::optional<LearningJob>, MemoryError> claim_next_learning_job(store::Connection& connection) {
  if (!TRY(learning_enabled(connection))) return std::nullopt;
  // Choosing a job and marking it running must happen under one write lock; otherwise two callers
  // could claim the same job.
  auto transaction = TRY(store::ImmediateTransaction::begin(connection));
  const std::int64_t now = now_seconds();
  // A job left running for longer than kStaleJobSeconds is failed with no waiting time. This runs
  // before the search, so the search sees the row in its new state.
  TRY(connection.execute(
      "UPDATE memory_learning_jobs SET status='failed',next_attempt_at=0\nWHERE status='running' AND updated_at<?1",
      now - kStaleJobSeconds));
  const std::int64_t revision = TRY(memory_preferences_revision(connection));
  auto job = next_memory_learning_job(connection, now, revision);
  if (!job) {
    // Finding no job is a normal result, and the commit keeps the stale jobs failed above. Any
    // other error returns without committing.
    if (!job.error().is_no_row()) return tl::unexpected(std::move(job).error());
    TRY(transaction.commit());
    return std::nullopt;
  }
  // attempts is stored as next_memory_learning_job returned it; nothing is added here. updated_at
  // starts the period after which the job counts as stale.
  TRY(connection.execute(
      "UPDATE memory_learning_jobs SET status='running',attempts=?1,updated_at=?2\nWHERE message_id=?3",
      job->attempts, now, job->message_id));
  TRY(transaction.commit());
  return std::move(*job);
}

// Asks for 20 facts matching the message and 100 recent ones, then keeps at most 100 with distinct
// topics. The matching ones stand first, so they win over a recent duplicate and the recent ones
// are cut when the limit is reached.
tl::expected<std::vector<MemoryObservation>, MemoryError> load_known_facts_for_learning(store::Connection& connection,
                                                                                       std::string_view message) {
  std::vector<MemoryObservation> known = TRY(recall_memory_topics(connection, message, kRecalledKnownFacts));
  std::vector<MemoryObservation> recent = TRY(recent_memory_facts(connection, kRecentKnownFacts));
  known.insert(known.end(), std::make_move_iterator(recent.begin()), std::make_move_iterator(recent.end()));

  std::set<std::string, std::less<>> topics;
  std::vector<MemoryObservation> kept;
  for (auto& fact : known) {
    if (kept.size() == kMaxKnownFacts) break;
    // The set holds its own copy of the key, so the fact can be moved away afterwards.
    if (!topics.insert(fact.topic_key).second) continue;
    kept.push_back(std::move(fact));
  }
  return kept;
}

tl::expected<void, MemoryError> record_learning_failure(store::Connection& connection, const LearningJob& job,
                                                        std::string_view failure) {
  const std::string_view stored = common::scalar_prefix(failure, kLearningErrorLimit);
  const std::int64_t now = now_seconds();
  // Searches the full failure text, not the shortened copy, so a marker beyond the length limit is
  // still found. This case gives the attempt back, with 0 as the floor, and delays the next try by
  // kRejectedRetrySeconds.
  if (failure.find(kBillingPredispatchRejected) != std::string_view::npos) {
    TRY(connection.execute(
        "UPDATE memory_learning_jobs SET status='failed',attempts=MAX(0,attempts-1),last_error=?1,updated_at=?2,"
        "next_attempt_at=?3 WHERE message_id=?4 AND status='running'",
        stored, now, now + kRejectedRetrySeconds, job.message_id));
    return {};
  }
  // Other failures leave attempts alone and park the job until requeue_recoverable_learning_jobs
  // handles it.
  TRY(connection.execute(
      "UPDATE memory_learning_jobs SET status='requires_recovery',last_error=?1,updated_at=?2 WHERE message_id=?3 AND "
      "status='running'",
      stored, now, job.message_id));
  return {};
}

tl::expected<void, MemoryError> record_unusable_learning_answer(store::Connection& connection, const LearningJob& job,
                                                                std::string_view failure) {
  // Raises attempts to at least kMaxLearningAttempts, without lowering a higher count.
  // retry_failed_learning_job sets it back to 0.
  TRY(connection.execute(
      "UPDATE memory_learning_jobs SET status='failed',attempts=MAX(attempts,?1),last_error=?2,updated_at=?3 "
      "WHERE message_id=?4 AND status='running'",
      kMaxLearningAttempts, common::scalar_prefix(failure, kLearningErrorLimit), now_seconds(), job.message_id));
  return {};
}

tl::expected<std::int64_t, MemoryError> requeue_recoverable_learning_jobs(store::Connection& connection) {
  // Both CASE expressions see recoveries as it was before this update. A job one below
  // kMaxLearningRecoveries becomes pending once more and reaches the limit; the next time it
  // becomes failed with its attempts used up.
  TRY(connection.execute(
      "UPDATE memory_learning_jobs SET "
      "status=CASE WHEN recoveries<?1 THEN 'pending' ELSE 'failed' END,"
      "attempts=CASE WHEN recoveries<?1 THEN 0 ELSE MAX(attempts,?2) END,"
      "next_attempt_at=0,recoveries=recoveries+1 WHERE status='requires_recovery'",
      kMaxLearningRecoveries, kMaxLearningAttempts));
  // Includes the jobs that ended as failed, not only those made pending.
  return connection.changes();
}

tl::expected<std::vector<FailedLearningJob>, MemoryError> failed_learning_jobs(store::Connection& connection) {
  // The join leaves out jobs whose message is not in active_messages. The message id settles the
  // order of jobs updated in the same second.
  auto select = TRY(connection.prepare(
      "SELECT j.message_id,j.status,j.attempts,j.updated_at,coalesce(j.last_error,''),m.content\n"
      "FROM memory_learning_jobs j JOIN active_messages m ON m.id=j.message_id\n"
      "WHERE j.status IN ('failed','requires_recovery') ORDER BY j.updated_at DESC,j.message_id DESC LIMIT ?1"));
  TRY(select.bind_all(static_cast<std::int64_t>(kFailedJobsListed)));
  std::vector<FailedLearningJob> jobs;
  while (TRY(select.step())) {
    jobs.push_back(FailedLearningJob{.message_id = select.column_int64(0),
                                     .status = select.column_text(1).value_or(""),
                                     .attempts = select.column_int64(2),
                                     .updated_at = select.column_int64(3),
                                     .error = select.column_text(4).value_or(""),
                                     .message = select.column_text(5).value_or("")});
  }
  return jobs;
}

// Accepts only failed jobs; one in requires_recovery is left as it is and gives false. last_error
// and recoveries keep their values.
tl::expected<bool, MemoryError> retry_failed_learning_job(store::Connection& connection, std::int64_t message_id) {
  TRY(connection.execute(
      "UPDATE memory_learning_jobs SET status='pending',attempts=0,next_attempt_at=0,updated_at=?1\n"
      "WHERE message_id=?2 AND status='failed'",
      now_seconds(), message_id));
  return connection.changes() > 0;
}

}  // namespace tarvo::memory

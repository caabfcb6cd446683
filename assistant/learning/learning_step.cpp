/*
 * Runs the learning queue in turns of two locked stretches with the paid model call between them.
 * The first stretch claims a job and gathers its known facts; the second hands memory_extract's
 * result to record_outcome, which writes the facts or notes the failure. The job and the known
 * facts live in locals declared outside the first locked block, because its guard is gone by the
 * time the model runs. A model failure stays with its job, whereas a lock or store error ends the
 * pass.
 */
#include "assistant/learning/learning_step.hpp"

#include "account/session.hpp"
#include "assistant/learning/memory_extract.hpp"
#include "memory/knowledge/knowledge_facts.hpp"
#include "memory/learning/learning_jobs.hpp"
#include "memory/knowledge/preferences.hpp"
#include "memory/learning/secret_filter.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace tarvo::assistant {

namespace {

using Failure = tl::unexpected<std::string>;

Failure store_failure(const memory::MemoryError& error) { return Failure(memory::fmt_memory_error(error)); }

tl::expected<std::vector<KnownFact>, memory::MemoryError> known_facts(store::Connection& connection,
                                                                       const memory::LearningJob& job) {
  auto facts = memory::load_known_facts_for_learning(connection, job.content);
  if (!facts) return tl::unexpected(std::move(facts).error());
  auto preferences = memory::list_active_preferences(connection);
  if (!preferences) return tl::unexpected(std::move(preferences).error());

  std::vector<KnownFact> known;
  for (const auto& fact : *facts) known.push_back({fact.topic_key, fact.statement, fact.scope, fact.kind});
  std::size_t offered = 0;
  for (const auto& preference : *preferences) {
    // `offered` counts accepted preferences, not visited ones, so one skipped for a secret marker
    // uses no place: with 52 preferences of which 2 are marked, the other 50 all go in.
    if (offered == kMaxKnownPreferences) break;
    // Key and value are both checked because both can end up in the request sent to the backend.
    if (memory::contains_secret_marker(preference.key) || memory::contains_secret_marker(preference.value)) continue;
    // next_budgeted_observation tells preferences from facts by this prefix alone; without it the
    // value would be cut and charged as a fact.
    known.push_back({std::string(memory::kPreferenceTopicPrefix) + preference.key, preference.value, "global",
                     "preference"});
    ++offered;
  }
  return known;
}

tl::expected<std::size_t, memory::MemoryError> record_outcome(
    store::Connection& connection, const memory::LearningJob& job,
    const tl::expected<std::vector<memory::MemoryCandidate>, std::string>& extracted) {
  if (extracted) return memory::apply_memory_candidates(connection, job, *extracted);
  const std::string& failure = extracted.error();
  // An answer that arrived but cannot be used would come back the same under
  // the same request key: ending the job stops it from being paid for again
  // on every recovery.
  if (is_unusable_memory_answer(failure)) {
    if (auto recorded = memory::record_unusable_learning_answer(connection, job, failure); !recorded) {
      return tl::unexpected(std::move(recorded).error());
    }
    return 0;
  }
  // A text that marks the request as uncharged is recorded as it stands. Any other failure may
  // have been charged, so "memory request interrupted" is recorded as "billing_recovery_required:
  // memory request interrupted".
  const std::string text = failure.find(memory::kBillingPredispatchRejected) != std::string::npos
                               ? failure
                               : std::string(kBillingRecoveryRequiredPrefix) + failure;
  if (auto recorded = memory::record_learning_failure(connection, job, text); !recorded) {
    return tl::unexpected(std::move(recorded).error());
  }
  return 0;
}

}  // namespace

tl::expected<std::size_t, std::string> process_learning_queue(const LearnerStoreLock& lock, std::size_t limit) {
  if (!account::account_session_present()) return 0;
  // A limit of 50 gives 20 turns; a limit of 0 gives none and returns 0 without taking the lock.
  const std::size_t jobs = std::min(limit, kMaxLearningJobsPerPass);
  std::size_t written = 0;
  for (std::size_t claimed = 0; claimed < jobs; ++claimed) {
    memory::LearningJob job;
    std::vector<KnownFact> known;
    {
      auto guard = lock();
      if (!guard) return Failure(std::string(kStoreLockFailed));
      store::Connection& connection = (*guard)->connection;
      auto next = memory::claim_next_learning_job(connection);
      if (!next) return store_failure(next.error());
      if (!*next) return written;
      job = std::move(**next);
      auto facts = known_facts(connection, job);
      if (!facts) return store_failure(facts.error());
      known = std::move(*facts);
    }

    const auto extracted = memory_extract(job.content, known);

    auto guard = lock();
    if (!guard) return Failure(std::string(kStoreLockFailed));
    auto recorded = record_outcome((*guard)->connection, job, extracted);
    if (!recorded) return store_failure(recorded.error());
    written += *recorded;
  }
  return written;
}

}  // namespace tarvo::assistant

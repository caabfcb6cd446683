#pragma once

// The index-recovery thread: every 30 seconds it settles interrupted paid
// requests of the background-request journal, so that indexing and memory
// learning fenced by them can go on without the user. When a round settles
// something it raises the index generation, which makes the automatic index
// worker look at every workspace again, and when memory learning was among
// what it settled, it hands that on to the memory learner.
//
// What a round calls beyond the account session is given by the caller
// (start-up), because those services live in components that build on this
// one: the journal's recovery pass and the memory learner's requeue, which
// the thread's `open` gives it when it starts.

#include "common/concurrency/thread.hpp"

#include <tl/expected.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::file_watch {

inline constexpr std::string_view kIndexRecoveryThreadName = "tarvo-index-recovery";
inline constexpr std::chrono::seconds kIndexRecoveryPeriod{30};
// Journal rows one round may settle.
inline constexpr std::size_t kIndexRecoveryLimit = 16;
inline constexpr std::string_view kMemoryLearningScope = "memory_learning";
inline constexpr std::string_view kRecoveryConnectionUnavailable = "recovery connection unavailable";

struct IndexRecoveryHooks {
  // Settles up to `limit` due rows of the signed-in account's journal and
  // returns the `scope` of each row it settled.
  std::function<tl::expected<std::vector<std::string>, std::string>(std::size_t limit)> settle_due_journal_entries{};
  // Puts the memory-learning jobs that waited for recovery back into the
  // learner's queue. Optional.
  std::function<void()> requeue_recoverable_learning_jobs{};
};

// One round: a held session whose e-mail is not verified yet is refreshed
// first (its result dropped); then, with a verified session, the journal is
// settled. Failures are dropped: the next round tries again.
void run_index_recovery_round(const IndexRecoveryHooks& hooks);

// The thread body: a round at once, then one every `period` (30 seconds in
// the program), measured from the end of the last, until `stop` is
// requested.
void run_index_recovery(std::stop_token stop, const IndexRecoveryHooks& hooks,
                        std::chrono::milliseconds period = kIndexRecoveryPeriod);

// The hooks of the thread over a store connection of its own, or why that
// connection could not be opened.
using IndexRecoveryOpen = std::function<tl::expected<IndexRecoveryHooks, std::string>()>;

// Starts the thread "tarvo-index-recovery"; the document indexer starts it
// and the program stops it at quit. The thread first calls `open`; when that
// fails it logs "recovery connection unavailable" with the error and ends.
tl::expected<common::NamedThread, std::string> start_index_recovery(
    IndexRecoveryOpen open, std::chrono::milliseconds period = kIndexRecoveryPeriod);

}  // namespace tarvo::file_watch

#pragma once

// Taking learned knowledge back. Forgetting and clearing delete facts for
// good and leave marks (forgotten topics, the ignore mark) that keep the
// learner from writing them again out of older messages; a change to an
// explicit preference forgets every learned fact that overrode it.

#include "memory/memory_error.hpp"
#include "store/connection.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <string_view>

namespace tarvo::memory {

// Forgets the topic and every topic linked to it by corrections, in either
// direction: each is marked through the newest message, the explicit
// preferences their facts override are deleted and marked too, and their
// facts are deleted. The number of facts deleted. One transaction.
tl::expected<std::int64_t, MemoryError> forget_knowledge_topic(store::Connection& connection,
                                                               std::string_view topic_key);

// Deletes every learned fact and every preference a fact overrides, marks
// all present messages as never to be learned from, and skips every open
// job. The number of facts deleted. One transaction.
tl::expected<std::int64_t, MemoryError> clear_learned_knowledge(store::Connection& connection);

// Run by every change of the explicit preference `key`, inside the caller's
// transaction and before the row is written or deleted: bumps the
// preferences revision, forgets the learned facts that override the key
// (with their lineage) and drops their override rows. `forget_preference`
// (deleting, clearing) also marks "pref:" + key so no message written so far
// can override it again.
tl::expected<void, MemoryError> record_preference_revision(store::Connection& connection, std::string_view key,
                                                           bool forget_preference);

struct MemoryLearningCounts {
  bool enabled = true;
  std::int64_t observations = 0;
  std::int64_t evidence = 0;
  // Jobs on active messages still to run (a failed job under 3 attempts
  // counts here and in `failed`).
  std::int64_t pending = 0;
  std::int64_t failed = 0;
};

// The figures of the learning status; reads only.
tl::expected<MemoryLearningCounts, MemoryError> memory_learning_counts(store::Connection& connection);

}  // namespace tarvo::memory

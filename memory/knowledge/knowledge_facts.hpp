#pragma once

// Turning the memory model's candidates for one learning job into stored
// knowledge. Each accepted candidate becomes one never-edited evidence row of
// `memory_facts` with its entities, the topic keys it corrects and the saved
// preferences it overrides; the views derive what is current. All writes of
// one job, and the job's move to "done", commit together.

#include "memory/learning/memory_candidate.hpp"
#include "memory/memory_error.hpp"
#include "memory/conversations/messages.hpp"
#include "store/connection.hpp"

#include <tl/expected.hpp>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace tarvo::memory {

// At most this many candidates of one answer are looked at.
inline constexpr std::size_t kMaxCandidatesPerJob = 8;

// Writes the acceptable candidates of a job that is still running, with
// learning on and its message still active, and marks the job "done"; the
// number of facts written. A job that no longer qualifies is left untouched
// and gives 0. A store error rolls everything back; the job stays running.
tl::expected<std::size_t, MemoryError> apply_memory_candidates(store::Connection& connection, const LearningJob& job,
                                                               std::span<const MemoryCandidate> candidates);

// Whether a candidate is acceptable for a message with `content`, judged from
// the two alone: key and value shapes, confidence, a quote taken verbatim
// from the message's own prose, a lasting statement, no credentials.
bool validate_memory_candidate(const MemoryCandidate& candidate, std::string_view content);

// Checks an acceptable candidate against the store (forgotten topics, newer
// saved preferences, cleared knowledge, newer facts of its topic) and writes
// it from message `message_id` written at `created_at`. True when a fact row
// was inserted. Runs inside the caller's transaction.
tl::expected<bool, MemoryError> write_memory_fact(store::Connection& connection, std::int64_t message_id,
                                                  std::int64_t created_at, const MemoryCandidate& candidate);

// True when an entry names a saved preference ("pref:" and a key).
bool supersedes_preference(const std::vector<std::string>& supersedes);

}  // namespace tarvo::memory

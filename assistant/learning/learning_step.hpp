#pragma once

// One pass of the memory learner over its queue: claim the newest due job,
// tell the memory model what is already known, send the message, and record
// the outcome on the job. The shared store connection is locked for store
// work only, never while the model request runs, so a slow model holds up
// no other user of the connection.

#include "common/concurrency/poison_mutex.hpp"
#include "store/connection.hpp"

#include <tl/expected.hpp>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace tarvo::assistant {

inline constexpr std::size_t kMaxLearningJobsPerPass = 20;
inline constexpr std::size_t kMaxKnownPreferences = 50;
inline constexpr std::string_view kStoreLockFailed = "store lock failed";
inline constexpr std::string_view kBillingRecoveryRequiredPrefix = "billing_recovery_required: ";

// Takes the lock of the program's shared store connection.
using LearnerStoreLock =
    std::function<tl::expected<common::PoisonGuard<store::Store>, common::PoisonError<store::Store>>()>;

// Works off up to min(limit, 20) due jobs while an account is signed in; the
// number of facts written. A poisoned lock gives "store lock failed"; a store
// error its display text. A failed model request is recorded on its job and
// the pass goes on.
tl::expected<std::size_t, std::string> process_learning_queue(const LearnerStoreLock& lock, std::size_t limit);

}  // namespace tarvo::assistant

#pragma once

// The memory learner: the background thread "tarvo-memory-learner" that
// turns stored user messages into learned knowledge without holding up a
// chat. Once per launch it brings the facts' search terms up to date and
// queues older user messages that have no job; then each cycle runs the
// daily maintenance and up to four learning jobs, and waits at most 15
// seconds for the next wake-up (a finished chat turn sends one).
//
// Lock order: the shared work token first, then the store connection; the
// connection is never held while the model is asked, while waiting, or while
// the token is taken or given back.

#include "common/concurrency/channel.hpp"
#include "desktop/background/work_gate.hpp"
#include "desktop/state/app_state.hpp"
#include "desktop/store/shared_store.hpp"

#include <chrono>
#include <cstddef>
#include <string_view>

namespace tarvo::desktop {

inline constexpr std::string_view kLearnerThreadName = "tarvo-memory-learner";
inline constexpr std::string_view kMemoryWorkerLogTarget = "tarvo::desktop::memory_worker";
inline constexpr std::chrono::seconds kLearnerIdleWait{15};
inline constexpr std::size_t kLearningJobsPerCycle = 4;
inline constexpr std::size_t kHistoryQueuedPerLaunch = 200;

// The thread body. Ends when every sending end of `wake` is gone.
void run_memory_learner(common::Receiver<Signal> wake, SharedStore store, WorkGateHandle work_gate);

}  // namespace tarvo::desktop

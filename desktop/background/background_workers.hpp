#pragma once

// The bodies of the two long-running workers that start-up starts. Their
// real work (watching the roots, learning from messages) comes with the file
// index and the memory learner; what start-up relies on is already here: the
// threads hold their store and gate handles for their whole life, the
// reconciler ends on a stop message or when its channel closes, and the
// learner wakes on a wake-up or every 15 seconds and ends when its channel
// closes.

#include "common/channel.hpp"
#include "desktop/background/work_gate.hpp"
#include "desktop/state/app_state.hpp"
#include "desktop/store/shared_store.hpp"

#include <chrono>
#include <string_view>

namespace tarvo::desktop {

inline constexpr std::string_view kReconcilerThreadName = "tarvo-file-reconciler";
inline constexpr std::string_view kLearnerThreadName = "tarvo-memory-learner";
inline constexpr std::chrono::seconds kLearnerIdleWait{15};

void run_reconciler(SharedStore store, common::Receiver<Signal> stop);

void run_memory_learner(common::Receiver<Signal> wake, SharedStore store, WorkGateHandle work_gate);

}  // namespace tarvo::desktop

#pragma once

// The body of the continuous file reconciler that start-up starts. Its real
// work (watching the roots) comes with the file index; what start-up relies
// on is already here: the thread holds its store handle for its whole life
// and ends on a stop message or when its channel closes. The memory learner
// lives in desktop/background/memory_worker.hpp.

#include "common/channel.hpp"
#include "desktop/state/app_state.hpp"
#include "desktop/store/shared_store.hpp"

#include <string_view>

namespace tarvo::desktop {

inline constexpr std::string_view kReconcilerThreadName = "tarvo-file-reconciler";

void run_reconciler(SharedStore store, common::Receiver<Signal> stop);

}  // namespace tarvo::desktop

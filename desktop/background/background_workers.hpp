#pragma once

// The body of the continuous file reconciler that start-up starts: the file
// index's reconciler over the program's shared store connection. The memory
// learner lives in desktop/background/memory_worker.hpp.

#include "common/concurrency/channel.hpp"
#include "desktop/state/app_state.hpp"
#include "desktop/store/shared_store.hpp"
#include "file-watch/reconciler.hpp"

#include <string_view>

namespace tarvo::desktop {

inline constexpr std::string_view kReconcilerThreadName = "tarvo-file-reconciler";

// What start-up gives the reconciler: unlimited depth, 1 s of quiet, at most
// 5 s of waiting, all roots every 300 s, roots re-read every 5 s, a full
// rescan past 50 pending paths.
file_watch::ReconcilerConfig startup_reconciler_config();

// The shared connection as the reconciler reaches it.
file_watch::ReconcilerStore reconciler_store(SharedStore store);

// Works while `keep_going` allows it; ends on a stop message.
void run_reconciler(SharedStore store, file_watch::ReconcilerConfig config, common::Receiver<Signal> stop,
                    file_watch::KeepGoing keep_going);

}  // namespace tarvo::desktop

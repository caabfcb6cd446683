#pragma once

// The index-recovery thread as the program runs it: the document indexer
// starts it once its own connection is open; when a round has memory
// learning to requeue, the thread opens a connection of its own to the same
// file, shared with nobody, and closes it again; the program asks it to stop
// when it quits. One per process.

#include "desktop/store/shared_store.hpp"
#include "file-watch/index_recovery.hpp"

#include <tl/expected.hpp>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace tarvo::desktop {

inline constexpr std::string_view kRecoveryWorkerUnavailable = "automatic recovery worker unavailable";

// What a round of the worker calls: the journal's recovery pass of the
// signed-in account, and the memory learner's requeue on a connection of its
// own to `store_file`, opened for the requeue and closed again.
file_watch::IndexRecoveryHooks index_recovery_hooks(const std::filesystem::path& store_file);

// Starts "tarvo-index-recovery" with a round every `period`, requeueing on
// a connection of its own to the file of `store`; fails with the system's text when the
// thread cannot be made.
tl::expected<void, std::string> start_index_recovery_worker(
    SharedStore store, std::chrono::milliseconds period = file_watch::kIndexRecoveryPeriod);

// Asks the worker to stop; nothing when none runs. With `wait` it returns
// once the thread has ended. At quit the program does not wait: a round cut
// short by the exit leaves its journal rows for the next launch, as a killed
// process does.
void stop_index_recovery_worker(bool wait);

}  // namespace tarvo::desktop

/*
 * Keeps one process-wide handle to the index-recovery thread and supplies the hooks its rounds
 * call. Starting launches the new thread first and only then swaps it into the shared slot;
 * stopping empties the slot and then works on the handle it took out. The mutex guards only these
 * swaps, so no thread is joined or destroyed while it is held. Requeue failures end as warnings in
 * the log.
 */
#include "desktop/background/index_recovery_worker.hpp"

#include "account/journal/recovery_pass.hpp"
#include "common/logging/logging.hpp"
#include "desktop/startup/log_target.hpp"
#include "memory/learning/learning_jobs.hpp"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarvo::desktop {

namespace {

std::mutex worker_mutex;
std::optional<common::NamedThread> worker;

void requeue_learning(const SharedStore& store) {
  auto connection = store.lock();
  if (!connection) {
    common::logger(kLogTarget)->warn("recovered memory learning not requeued error=poisoned lock");
    return;
  }
  if (auto requeued = memory::requeue_recoverable_learning_jobs((*connection)->connection); !requeued) {
    common::logger(kLogTarget)->warn("recovered memory learning not requeued error={}", requeued.error().message());
  }
}

// The connection lives in a local, so it is given up on return, after the lock taken on it.
void requeue_learning_on_own_connection(const std::filesystem::path& path) {
  auto own = open_store_connection(path);
  if (!own) {
    common::logger(kLogTarget)->warn("recovered memory learning not requeued error={}", own.error());
    return;
  }
  requeue_learning(*own);
}

tl::expected<std::vector<std::string>, std::string> settle_journal(std::size_t limit) {
  return account::run_journal_recovery_pass(limit);
}

}  // namespace

// Learning to requeue comes only with a settled journal row, rarely: the
// thread's own connection is opened for it and closed again, rather than
// kept with its schema for the life of the process.
file_watch::IndexRecoveryHooks index_recovery_hooks(const std::filesystem::path& store_file) {
  return {
      .settle_due_journal_entries = settle_journal,
      .requeue_recoverable_learning_jobs = [store_file] { requeue_learning_on_own_connection(store_file); },
  };
}

tl::expected<void, std::string> start_index_recovery_worker(SharedStore store, std::chrono::milliseconds period) {
  // Captures only the path, so the worker's callback does not keep the caller's shared connection
  // alive.
  auto open = [path = store.path()]() -> tl::expected<file_watch::IndexRecoveryHooks, std::string> {
    return index_recovery_hooks(path);
  };
  auto thread = file_watch::start_index_recovery(std::move(open), period);
  if (!thread) return tl::unexpected(std::move(thread).error());
  // Declared outside the locked block so that the replaced handle is destroyed after the mutex is
  // released.
  std::optional<common::NamedThread> previous;
  {
    std::lock_guard lock(worker_mutex);
    previous = std::exchange(worker, std::move(*thread));
  }
  // A second start replaces the first; its thread ends here.
  return {};
}

void stop_index_recovery_worker(bool wait) {
  std::optional<common::NamedThread> running;
  {
    std::lock_guard lock(worker_mutex);
    // Emptying the slot under the lock means that of two concurrent stops only one gets the
    // handle; the other returns early.
    running = std::exchange(worker, std::nullopt);
  }
  if (!running) return;
  running->request_stop();
  if (wait) {
    running->join();
  } else {
    running->detach();
  }
}

}  // namespace tarvo::desktop

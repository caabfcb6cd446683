#include "file-watch/index_recovery.hpp"

#include "account/account_status.hpp"
#include "account/session.hpp"
#include "file-watch/index_generation.hpp"
#include "file-watch/log_target.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace tarvo::file_watch {

void run_index_recovery_round(const IndexRecoveryHooks& hooks) {
  // The backend may have verified the e-mail since sign-in; only a refresh
  // finds out, and recovery waits for it.
  if (account::account_session_present() && !account::account_session_verified()) {
    (void)account::refresh_account_identity();
  }
  if (!account::account_session_verified() || !hooks.settle_due_journal_entries) return;

  const auto settled = hooks.settle_due_journal_entries(kIndexRecoveryLimit);
  if (!settled || settled->empty()) return;
  const bool learning_settled = std::find(settled->begin(), settled->end(), kMemoryLearningScope) != settled->end();
  if (learning_settled && hooks.requeue_recoverable_learning_jobs) hooks.requeue_recoverable_learning_jobs();
  // Work that was fenced by the settled rows may run now: a new generation
  // makes the index worker look at every workspace again.
  increment_index_generation();
}

void run_index_recovery(std::stop_token stop, const IndexRecoveryHooks& hooks, std::chrono::milliseconds period) {
  std::mutex mutex;
  std::condition_variable_any wake;
  while (!stop.stop_requested()) {
    run_index_recovery_round(hooks);
    std::unique_lock lock(mutex);
    wake.wait_for(lock, stop, period, [] { return false; });
  }
}

tl::expected<common::NamedThread, std::string> start_index_recovery(IndexRecoveryOpen open,
                                                                    std::chrono::milliseconds period) {
  return common::spawn_thread(std::string(kIndexRecoveryThreadName), 0,
                              [open = std::move(open), period](std::stop_token stop) {
                                auto hooks = open();
                                if (!hooks) {
                                  file_watch_log()->warn("{} error={}", kRecoveryConnectionUnavailable, hooks.error());
                                  return;
                                }
                                run_index_recovery(stop, *hooks, period);
                              });
}

}  // namespace tarvo::file_watch

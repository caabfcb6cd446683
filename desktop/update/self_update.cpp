/*
 * Takes the shared update state through one check: claim the "checking" phase under the lock, ask
 * the feed with no lock held, then store the outcome under the lock again. Each change is emitted
 * to the windows after its lock is released. The package offer itself stays in the state as
 * pending, beside the status that describes it.
 */
#include "desktop/update/self_update.hpp"

#include "common/logging/logging.hpp"
#include "common/concurrency/task_pool.hpp"
#include "desktop/background/work_gate.hpp"
#include "desktop/startup/fatal.hpp"
#include "desktop/startup/log_target.hpp"
#include "desktop/update/release_notes.hpp"
#include "desktop/update/update_urls.hpp"

namespace tarvo::desktop {

namespace {

// A check may not disturb one that runs, a download, a package waiting to
// be installed, or an install.
bool check_is_in_the_way(std::string_view phase) {
  return phase == kPhaseChecking || phase == kPhaseDownloading || phase == kPhaseReady || phase == kPhaseInstalling;
}

tl::unexpected<std::string> unavailable() { return tl::unexpected(std::string(kUpdateUnavailable)); }

// Only phase and error change here, so the version and notes of an earlier offer stay in the
// status that is returned.
UpdateStatus fail_check(platform::Shell& shell, Updates& updates) {
  set_update_status(shell, updates, kUpdateCheckFailed, kPhaseError);
  return lock_update_state(updates);
}

}  // namespace

Updater configured_updater(const Updates& updates) { return Updater{.config = updates.updater_config()}; }

platform::ShellResult emit_update_status(platform::Shell& shell, Updates& updates) {
  return shell.emit(kUpdateStatusEvent, serialize_update_status(lock_update_state(updates)));
}

void set_update_status(platform::Shell& shell, Updates& updates, std::optional<std::string_view> error,
                       std::string_view phase) {
  {
    auto state = updates.state().lock();
    if (!state) fatal_stop("update lock", state.error().message());
    (*state)->status.phase = phase;
    (*state)->status.error = error;
  }
  (void)emit_update_status(shell, updates);
}

tl::expected<UpdateStatus, std::string> check_for_update(platform::Shell& shell, Updates& updates) {
  {
    // The test and the claim share one lock: of two checks that start together, one sets
    // "checking" and the other returns the status as it stands.
    auto state = updates.state().lock();
    if (!state) return unavailable();
    UpdateStatus& status = (*state)->status;
    if (!status.enabled || check_is_in_the_way(status.phase)) return update_status_snapshot(status);
    status.phase = kPhaseChecking;
    status.error.reset();
  }
  (void)emit_update_status(shell, updates);

  Updater updater = configured_updater(updates);
  updater.config.endpoint = std::string(update_feed_url());
  updater.timeout = kUpdateCheckTimeout;
  auto checked = check_update(updater);
  if (!checked) {
    common::logger(kLogTarget)->warn("signed update check failed error={}", checked.error());
    return fail_check(shell, updates);
  }
  // A check that succeeds with an empty release is the up-to-date case, not a failure.
  std::optional<UpdateRelease>& release = *checked;
  // An offer whose package could come from elsewhere is dropped whole.
  if (release && !is_trusted_update_url(release->download_url)) return fail_check(shell, updates);

  UpdateStatus result;
  {
    auto state = updates.state().lock();
    if (!state) return unavailable();
    UpdateStatus& status = (*state)->status;
    // The status copies its texts out of the release before the release is moved into pending
    // below; after the move they could no longer be read from it.
    if (release) {
      status.phase = kPhaseAvailable;
      status.version = release->version;
      status.notes = release->notes ? std::optional(cut_to_characters(*release->notes, kReleaseNotesLimit))
                                    : std::nullopt;
      status.notes_i18n = collect_localized_release_notes(release->feed);
    } else {
      status.phase = kPhaseUpToDate;
      status.version.reset();
      status.notes.reset();
      status.notes_i18n.clear();
    }
    (*state)->pending = std::move(release);
    (*state)->package.reset();
    // Taken under the same lock as the change, so the caller gets this check's outcome even if
    // another thread alters the state before the emission.
    result = update_status_snapshot(status);
  }
  (void)emit_update_status(shell, updates);
  return result;
}

void spawn_update_check(platform::Shell& shell, std::shared_ptr<Updates> updates) {
  // The task owns a share of the state, which keeps it alive until the check ends; the shell is
  // held by reference only.
  const bool spawned = common::async_runtime().spawn([&shell, updates = std::move(updates)] {
    // Failures are in the status and the log already.
    (void)check_for_update(shell, *updates);
  });
  if (!spawned) common::logger(kLogTarget)->warn("update check could not start");
}

}  // namespace tarvo::desktop

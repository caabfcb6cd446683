#include "desktop/commands/settings/update_commands.hpp"

#include "common/logging/logging.hpp"
#include "common/concurrency/task_pool.hpp"
#include "desktop/startup/log_target.hpp"
#include "desktop/state/app_state.hpp"
#include "desktop/update/self_update.hpp"
#include "desktop/update/update_urls.hpp"

#include <system_error>
#include <utility>

namespace tarvo::desktop {

namespace {

using Clock = std::chrono::steady_clock;

tl::unexpected<std::string> unavailable() { return tl::unexpected(std::string(kUpdateUnavailable)); }

UpdateStatus fail_download(platform::Shell& shell, Updates& updates, const std::string& why) {
  common::logger(kLogTarget)->warn("signed update download failed error={}", why);
  set_update_status(shell, updates, kUpdateDownloadFailed, kPhaseAvailable);
  return lock_update_state(updates);
}

}  // namespace

tl::expected<UpdateStatus, std::string> download_pending_update(platform::Shell& shell, Updates& updates) {
  UpdateRelease release;
  {
    auto state = updates.state().lock();
    if (!state) return unavailable();
    UpdateStatus& status = (*state)->status;
    if (status.phase != kPhaseAvailable) return update_status_snapshot(status);
    if (!(*state)->pending) return unavailable();
    status.phase = kPhaseDownloading;
    status.downloaded = 0;
    status.total.reset();
    status.error.reset();
    release = *(*state)->pending;
  }
  (void)emit_update_status(shell, updates);
  if (!is_trusted_update_url(release.download_url)) return fail_download(shell, updates, "invalid update URL");

  Updater updater = configured_updater(updates);
  updater.client = configure_update_client(std::move(updater.client));
  Clock::time_point last_progress = Clock::now();
  auto package = download_update(updater, release, [&](std::size_t received, std::optional<std::uint64_t> total) {
    if (auto state = updates.state().lock()) {
      (*state)->status.downloaded += received;
      if (total) (*state)->status.total = total;
    }
    if (Clock::now() - last_progress > kDownloadProgressInterval) {
      last_progress = Clock::now();
      (void)emit_update_status(shell, updates);
    }
  });
  if (!package) return fail_download(shell, updates, package.error());

  UpdateStatus result;
  {
    auto state = updates.state().lock();
    if (!state) return unavailable();
    (*state)->status.phase = kPhaseReady;
    (*state)->status.downloaded = package->size();
    (*state)->package = std::move(*package);
    result = update_status_snapshot((*state)->status);
  }
  (void)emit_update_status(shell, updates);
  return result;
}

CommandResult install_update(AppState& state, platform::Shell& shell) {
  auto gate = work_gate_enter_exclusive(state.work_gate);
  if (!gate) return tl::unexpected(std::move(gate).error());
  Updates& updates = *state.updates;
  std::string package;
  {
    auto locked = updates.state().lock();
    if (!locked) return unavailable();
    UpdateState& update = **locked;
    if (update.status.phase != kPhaseReady || !update.package) return tl::unexpected(update_not_ready_error());
    package = std::move(*update.package);
    update.package.reset();
    update.status.phase = kPhaseInstalling;
    update.status.error.reset();
  }
  (void)emit_update_status(shell, updates);

  auto joined = common::blocking_pool()
                    .submit([updater = configured_updater(updates), package = std::move(package)]() mutable {
                      return install_update_package(updater, std::move(package));
                    })
                    .join();
  tl::expected<void, InstallFailure> installed = tl::unexpected(InstallFailure{});
  if (joined) {
    installed = std::move(*joined);
  } else {
    installed = tl::unexpected(InstallFailure{.message = joined.error()});
  }
  if (installed) return nullptr;

  InstallFailure& failure = installed.error();
  common::logger(kLogTarget)->warn("signed update install failed error={}", failure.message);
  const bool handed_back = failure.package.has_value();
  if (handed_back) {
    if (auto locked = updates.state().lock()) (*locked)->package = std::move(failure.package);
  }
  set_update_status(shell, updates, kUpdateInstallFailed, handed_back ? kPhaseReady : kPhaseError);
  return tl::unexpected(std::move(failure.message));
}

void register_update_commands(CommandBodies& bodies) {
  bodies.add<NoArgs>("update_check", [](CommandContext& context) -> CommandResult {
    auto status = check_for_update(context.shell, *context.state.updates);
    if (!status) return tl::unexpected(std::move(status).error());
    return ordered_result(serialize_update_status(*status));
  });
  bodies.add<NoArgs>("update_download", [](CommandContext& context) -> CommandResult {
    auto status = download_pending_update(context.shell, *context.state.updates);
    if (!status) return tl::unexpected(std::move(status).error());
    return ordered_result(serialize_update_status(*status));
  });
  bodies.add<NoArgs>("update_install", [](CommandContext& context) -> CommandResult {
    return install_update(context.state, context.shell);
  });
}

}  // namespace tarvo::desktop

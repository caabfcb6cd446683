/*
 * Decides at launch whether this process becomes the program for its data folder. The claim on a
 * socket path derived from that folder ends in a listener to keep, a hand-over, a refusal told to
 * the user, a fatal stop, or a start without a socket. A kept listener then goes to
 * show_spotlight_on_later_launches, which answers the launches that follow.
 */
#include "desktop/startup/instance_handover.hpp"

#include "common/logging/logging.hpp"
#include "desktop/startup/fatal.hpp"
#include "desktop/startup/log_target.hpp"
#include "desktop/windows/windows.hpp"
#include "platform/session/known_folders.hpp"
#include "platform/shell/notice.hpp"

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace tarvo::desktop {

namespace {

// The terminal and the log get the English line with its cause; the window
// speaks the session's language.
InstanceStart refuse_launch(const std::string& cause) {
  common::logger(kLogTarget)->error("{} ({})", kAlreadyStarting, cause);
  common::flush_logs();
  std::fprintf(stderr, "tarvo: %s (%s)\n", std::string(kAlreadyStarting).c_str(), cause.c_str());
  std::fflush(stderr);
  platform::show_notice_window("Tarvo", platform::session_language_is_chinese() ? kAlreadyStartingChinese
                                                                                : kAlreadyStarting);
  return InstanceStart{.handed_over = false, .held_elsewhere = true, .listener = nullptr};
}

}  // namespace

InstanceStart claim_program_instance() {
  const auto log = common::logger(kLogTarget);
  const auto data_dir = platform::tarvo_data_dir();
  auto folder = platform::instance_socket_folder();
  if (!data_dir || !folder) {
    // A good `folder` here means the data folder is the missing one; when both are missing, the
    // socket folder's error is logged.
    log->warn("single-instance socket unavailable error={}", folder ? "no data folder" : folder.error());
    return {};
  }
  // One folder spelt two ways (a link in its path) is still one store.
  std::error_code ignored;
  const auto canonical = std::filesystem::weakly_canonical(*data_dir, ignored);
  // weakly_canonical gives an empty path on error, and the folder's own spelling is used then.
  const auto socket_path = platform::instance_socket_path(*folder, canonical.empty() ? *data_dir : canonical);
  auto claim = platform::claim_instance(socket_path, kHandOverWait);
  if (!claim) {
    if (claim.error().kind == platform::InstanceError::Kind::NotHandedOver) {
      // The undo is set only after a successful claim, so this stop does not take away the running
      // program's socket name.
      fatal_stop("hand over to the running program", claim.error().message);
    }
    if (claim.error().kind == platform::InstanceError::Kind::Held) return refuse_launch(claim.error().message);
    log->warn("single-instance socket unavailable error={}", claim.error().message);
    return {};
  }
  if (std::holds_alternative<platform::HandedOver>(*claim)) {
    log->info("{}", kHandedOver);
    return InstanceStart{.handed_over = true, .held_elsewhere = false, .listener = nullptr};
  }
  auto listener = std::move(std::get<std::unique_ptr<platform::InstanceListener>>(*claim));
  // The listener lives as long as the process, which ends without running
  // its destructor.
  undo_at_fatal_stop([held = listener.get()] { held->remove_name(); });
  // Moving the unique_ptr leaves the listener at the same address, so the raw pointer in the undo
  // stays good.
  return InstanceStart{.handed_over = false, .held_elsewhere = false, .listener = std::move(listener)};
}

void show_spotlight_on_later_launches(platform::InstanceListener& listener, platform::Shell& shell) {
  auto served = listener.serve([&shell] {
    common::logger(kLogTarget)->info("a later launch asked for the spotlight");
    tray_show_spotlight(shell);
  });
  if (!served) common::logger(kLogTarget)->warn("single-instance socket not served error={}", served.error());
}

}  // namespace tarvo::desktop

#pragma once

// The update commands. `update_check` runs the check of self_update.hpp;
// `update_download` fetches the package of the release on offer and keeps it
// only when its signature holds; `update_install` takes the exclusive side
// of the work gate first, so its refusals ("update_busy" while work runs,
// "update_unavailable") come before anything else, then needs a downloaded
// package ("update_not_ready") and hands it to the installer.

#include "desktop/commands/command.hpp"
#include "desktop/update/updates.hpp"
#include "platform/shell/shell.hpp"

#include <chrono>
#include <string>

namespace tarvo::desktop {

class AppState;

// Progress events of a download come at most this often.
inline constexpr std::chrono::milliseconds kDownloadProgressInterval{150};

// Returns the status unchanged in any phase but "available"; fails with
// "update_unavailable" when the lock is poisoned or nothing is on offer. A
// failed download is phase "available" with "update_download_failed".
tl::expected<UpdateStatus, std::string> download_pending_update(platform::Shell& shell, Updates& updates);

// Null once the installer has the package; otherwise the refusal, or the
// installer's failure after the status took "update_install_failed".
CommandResult install_update(AppState& state, platform::Shell& shell);

void register_update_commands(CommandBodies& bodies);

}  // namespace tarvo::desktop

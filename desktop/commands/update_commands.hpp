#pragma once

// `update_install`. It takes the exclusive side of the work gate first, so
// its refusals ("update_busy" while work runs, "update_unavailable") come
// before anything else; then it needs a downloaded package, and there is
// none until downloading exists, so it answers "update_not_ready".

#include "desktop/commands/command.hpp"

namespace tarvo::desktop {

class AppState;

CommandResult install_update(AppState& state);

void register_update_commands(CommandBodies& bodies);

}  // namespace tarvo::desktop

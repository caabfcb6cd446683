#pragma once

// `open_path`: a file, folder, file link or web address opened with the
// desktop's own application, on the blocking pool. Programs, scripts and
// desktop entries are refused (platform/files/opener.hpp).

#include "desktop/commands/command.hpp"

namespace tarvo::desktop {

void register_open_commands(CommandBodies& bodies);

}  // namespace tarvo::desktop

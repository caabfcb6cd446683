#pragma once

// `automatic_index_status` (how far the background indexing of one workspace
// has come) and `reveal_in_file_manager` (a file shown selected in the file
// manager). Both synchronous: their arguments are checked on the event-loop
// thread; the reveal's wait for the file manager is not, and it answers from
// the blocking pool.

#include "desktop/background/progress.hpp"
#include "desktop/commands/command.hpp"

#include <nlohmann/json.hpp>

#include <string_view>

namespace tarvo::desktop {

inline constexpr std::string_view kWaitingForAccount = "waiting_for_account";

// The registry's record of the workspace, or, when nobody verified is signed
// in, the stage "waiting_for_account" with nothing counted.
IndexProgress automatic_index_status(ProgressRegistry& registry, std::string_view workspace, bool signed_in_verified);

// stage, unavailable, unavailable_reason (only while it has one), processed,
// total, errors, scan_active, scanned.
nlohmann::ordered_json serialize_automatic_index_status(const IndexProgress& progress);

void register_index_commands(CommandBodies& bodies);

}  // namespace tarvo::desktop

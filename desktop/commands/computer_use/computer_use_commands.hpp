#pragma once

// The computer-use settings and diagnostics of the front end: the switch and
// the forgotten app approvals, the desktop permissions, and whether the
// sandbox, a display and the computer-use service are available.

#include "desktop/commands/command.hpp"

namespace tarvo::desktop {

// The image bound the permission and availability commands connect with.
inline constexpr std::uint32_t kPermissionImageLongEdge = 1280;

// {"available": …, "platform": "linux"}.
nlohmann::ordered_json sandbox_status_record(bool available);

void register_computer_use_commands(CommandBodies& bodies);

}  // namespace tarvo::desktop

#pragma once

#include <string_view>

namespace tarvo::desktop {

// The log targets of the desktop program's own lines.
inline constexpr std::string_view kLogTarget = "tarvo::desktop";
inline constexpr std::string_view kAcceptanceLogTarget = "tarvo::desktop::acceptance_background";

}  // namespace tarvo::desktop

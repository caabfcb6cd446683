#pragma once

#include <string_view>

namespace tarvo::desktop {

// The version the program reports to the front end and the update check.
inline constexpr std::string_view kVersion = "0.1.13";

}  // namespace tarvo::desktop

#pragma once

// Two values fixed once per process at their first use: whether this
// installation runs the sandbox through a registered Core installation
// (PARVI_WINDOWS_REGISTERED_CORE is exactly "1"), and the process name the
// sandbox log stamps its lines with (the file name of /proc/self/exe, or
// "proc").

#include <string>
#include <string_view>

namespace tarvo::shell_runtime {

// The version of the shell programs, shipped together.
inline constexpr std::string_view kShellFamilyVersion = "0.169.0";

bool registered_core_mode();
const std::string& process_log_name();

}  // namespace tarvo::shell_runtime

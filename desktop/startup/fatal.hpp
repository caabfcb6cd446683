#pragma once

// Ends the program after a failure it cannot go on from: the label says which
// step failed, the detail why. The line goes to standard error and the log,
// the log is flushed, and the process exits with code 101 without running
// static destructors under live worker threads.

#include <string_view>

namespace tarvo::desktop {

inline constexpr int kFatalExitCode = 101;

[[noreturn]] void fatal_stop(std::string_view label, std::string_view detail);

}  // namespace tarvo::desktop

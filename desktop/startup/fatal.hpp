#pragma once

// Ends the program after a failure it cannot go on from: the label says which
// step failed, the detail why. The line goes to standard error and the log,
// the log is flushed, and the process exits with code 101 without running
// static destructors under live worker threads.

#include <functional>
#include <string_view>

namespace tarvo::desktop {

inline constexpr int kFatalExitCode = 101;

[[noreturn]] void fatal_stop(std::string_view label, std::string_view detail);

// What a fatal stop undoes before it exits: a name in a shared folder that
// would outlive the process (the single-instance socket). Set once, at start.
void undo_at_fatal_stop(std::function<void()> undo);

}  // namespace tarvo::desktop

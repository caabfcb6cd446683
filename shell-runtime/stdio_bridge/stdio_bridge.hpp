#pragma once

// The runner's own standard streams joined to a started command's session
// until the command ends: standard input into the session, its output and
// errors back out, each on a plain thread of its own; the command's exit
// code is the result. The first Ctrl+C (SIGINT, read through a signalfd)
// ends the command and the bridge waits for its exit code; from then on
// SIGINT has its default effect again, so a second one ends the runner.
//
// The runner also ends when the program that started it goes (the desktop
// program killed or crashed, so that nobody reads the command's output any
// more): the bridge then ends the command and the runner exits at once.
//
// SIGINT must be blocked in every thread of the process before the bridge
// runs (block_interrupts() at the top of main, before any thread starts),
// so that the signalfd alone receives it.

#include "platform/pty/process_session.hpp"

#include <chrono>
#include <cstdint>

namespace tarvo::shell_runtime {

// The longest the bridge waits for the output threads once the exit code
// is known.
inline constexpr std::chrono::seconds kDrainTimeout{5};

// Blocks SIGINT (for the bridge's signalfd) and SIGPIPE (a write to a
// closed stream fails instead of ending the runner) in the calling thread,
// and so in every thread it starts later.
void block_interrupts();

// Opens a pidfd of the runner's parent for the bridge to watch; the runner
// exits at once when its parent is already gone. Call it first thing, before
// the parent can go unnoticed.
void watch_parent();

// −1 when the session ends without an exit code.
std::int32_t relay_session_stdio(platform::ProcessSession session);

}  // namespace tarvo::shell_runtime

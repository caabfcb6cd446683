#pragma once

// The sandbox cancellation context of the calling thread: the stop token that
// a sandboxed command started on this thread carries, so that stopping the
// chat turn also stops the command. Tool code does not pass it along as an
// argument; the turn installs it around the shell tools
// (run_with_sandbox_cancellation) and each shell command request takes a copy.

#include <optional>
#include <stop_token>

namespace tarvo::sandbox {

// Makes `context` the calling thread's context (none clears it); the token it
// replaces is released.
void set_thread_sandbox_context(std::optional<std::stop_token> context);

// A copy of the calling thread's context, if it has one. The copy shares the
// stop state: a stop requested later is seen through it.
std::optional<std::stop_token> thread_sandbox_context();

}  // namespace tarvo::sandbox

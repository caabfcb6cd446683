#pragma once

// The runtime's side of the repository guard's kept look
// (platform/confinement/kept_look_channel.hpp): the channel taken from the
// environment at start and handed on, once, to the command runner with its
// spawn request; the runtime keeps no copy of it.

#include "platform/owned_fd.hpp"

namespace tarvo::shell_runtime {

// Called before any thread or child process starts: takes the descriptor
// the variable names, if it is a stream socket, marks it close on exec and
// removes the variable.
void take_kept_look_channel();

// The channel, handed out once; closed when there is none.
platform::OwnedFd hand_on_kept_look_channel();

}  // namespace tarvo::shell_runtime

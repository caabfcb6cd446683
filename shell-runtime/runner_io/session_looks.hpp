#pragma once

// The runtime's side of the looks the desktop asks for after each exchange
// with a session (platform/confinement/session_look.hpp): the socket taken
// from the environment at start, each request passed on to the command
// runner as a "look_over" frame, and each "looked_over" answer written back
// as a byte. Before the command runner has been asked to start the command
// there is nothing to look at, and a request is answered at once; from
// then until the frames can be sent, requests wait for them.

#include "common/concurrency/channel.hpp"
#include "shell-runtime/records/runner_message.hpp"

namespace tarvo::shell_runtime {

// Called before any thread or child process starts: takes the descriptor
// the variable names, if it is open, marks it close on exec and removes the
// variable. Without one, nothing asks for looks and the calls below do
// nothing.
void take_session_look_channel();

// Starts the thread that reads the desktop's requests (requests that came
// together are one look); it ends with the socket.
void start_session_look_answers();

// The command runner is about to be asked to start the command: requests
// wait from now on.
void session_command_starting();

// Requests go to the command runner through `frames` from now on, the
// waiting ones first; the look forwarder holds them until the socket ends.
void forward_session_looks(common::Sender<FramedMessage> frames);

// Tells the desktop that a look it asked for is done.
void answer_session_look();

}  // namespace tarvo::shell_runtime

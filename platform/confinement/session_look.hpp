#pragma once

// Looks asked for after each exchange with a long-running confined command.
// The desktop starts the shell runtime of a session with one end of a stream
// socket pair at the descriptor this variable names: after every exchange
// with the session (the first look at its output, each input, each empty
// poll) it writes one byte there and waits for one byte back. The runtime
// has the command runner walk the write roots with the repository guard
// for each byte it reads, and writes a byte back once a walk after the
// request took nothing; a walk that took something ends the command, and
// the runtime's end (the socket closing) is the answer then.

#include <string_view>

namespace tarvo::platform {

inline constexpr std::string_view kSessionLookFdVariable = "TARVO_SESSION_LOOK_FD";

}  // namespace tarvo::platform

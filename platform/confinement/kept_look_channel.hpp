#pragma once

// The channel that carries the repository guard's kept look between
// commands on the same roots. The desktop holds each look while no command
// runs (nothing a command can reach holds it then); it gives a launch's
// runtime one end of a stream socket pair at the descriptor this variable
// names, with the look for the command's roots already written on it, the
// runtime hands that end on to the command runner with its spawn request,
// and the command runner takes the look for its guard and writes the look
// its guard keeps back once the command is over.

#include "platform/confinement/repository_guard.hpp"

#include <optional>
#include <string_view>

namespace tarvo::platform {

inline constexpr std::string_view kKeptLookFdVariable = "TARVO_KEPT_LOOK_FD";

// The look, as one message; false when the channel did not take it.
bool send_kept_look(int channel, const KeptLook& kept);

// The next look on the channel, waiting for it or not; nothing at the end
// of the channel, when nothing is there, or for anything but a look.
std::optional<KeptLook> receive_kept_look(int channel, bool wait);

// Whether `fd` is a stream socket, as a kept look's channel is.
bool is_kept_look_channel(int fd);

}  // namespace tarvo::platform

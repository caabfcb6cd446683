#pragma once

// The repository guard's looks the desktop keeps between commands, one for
// each set of roots a command ran on lately
// (platform/confinement/kept_look_channel.hpp): a launch takes the look
// for its roots, so no two commands ever share one, and what its command
// runner hands back when the command is over waits for the next launch.

#include "platform/confinement/repository_guard.hpp"
#include "platform/owned_fd.hpp"

#include <optional>
#include <string>

namespace tarvo::sandbox {

// How many sets of roots keep a look; the one kept longest ago goes first.
// Each holds up to the guard's share of the account's watches, so a few
// looks kept and a command's own guard stay within the account's limit.
inline constexpr std::size_t kKeptLooks = 2;

// The look kept for `key`, taken out; nothing when none is kept.
std::optional<platform::KeptLook> take_kept_look(const std::string& key);

// Keeps for `key` the look that comes back on `channel` (the desktop's end):
// only what is there already, or else waiting until the channel ends (on a
// thread of its own, for a session).
void keep_returned_look(const std::string& key, platform::OwnedFd channel, bool wait);

}  // namespace tarvo::sandbox

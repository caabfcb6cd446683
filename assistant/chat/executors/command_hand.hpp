#pragma once

// Whether a folder the model names (a skill to install) may hold a
// sandboxed command's work rather than the user's, judged by what the file
// system says of each entry and not by any name: any command still running
// now, which could change the folder after the look, or an entry changed
// while a command of this run of the program was running. Where commands run
// as the sandbox accounts (as root), an entry they own is theirs, and one of
// the user's counts by its modification time, which an account that does not
// own a file can only set to the present (its status time also moves when
// the sandbox adjusts the access lists of the roots at each launch). Where
// commands run as the user, only the status time counts: a command can set
// a file's modification time to anything, but no one can set its status
// time back. The look is bounded: a folder too large to look over counts as
// a command's.
//
//   if (auto hand = command_hand_in(source)) preview["written_by_command"] = *hand;

#include "sandbox/command_times.hpp"

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::assistant {

// Entries looked at below a folder, the folder itself included.
inline constexpr std::size_t kCommandHandEntryLimit = 10'000;
// File times are taken from the kernel's coarse clock, which lags the one
// the windows are noted on by up to a tick (10 ms at the slowest tick
// rate): a change stamped this little before a window's start is inside it.
inline constexpr std::chrono::milliseconds kCommandWindowMargin{20};

struct SandboxAccount {
  std::string name;
  uid_t uid = 0;
};

// The sandbox accounts that exist on this machine (none on the road where
// they are modelled: commands then run as the user).
std::vector<SandboxAccount> machine_sandbox_accounts();

// Why the folder counts as a command's ("<path> belongs to the sandbox
// account …", "<path> changed at … while a sandboxed command was running",
// …), or none when nothing says so.
std::optional<std::string> command_hand_in(const std::filesystem::path& folder,
                                           const std::vector<SandboxAccount>& accounts,
                                           const std::vector<sandbox::CommandTimes>& windows);

// The same with the machine's sandbox accounts and this run's command
// windows.
std::optional<std::string> command_hand_in(const std::filesystem::path& folder);

}  // namespace tarvo::assistant

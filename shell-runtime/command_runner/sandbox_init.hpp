#pragma once

// The first process of a sandboxed command's PID namespace, run by bwrap
// in place of its own: given a mount plan, it lays the view's mounts and
// drops every capability first (platform/confinement/mount_plan.hpp); it
// cannot be traced or signalled from inside, it
// bounds the number of processes the command may have, starts the command,
// reaps what is left to it, and ends (ending the namespace) with the
// command's status, 128 and the signal when a signal ended it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::shell_runtime {

// The command runner's argument that makes it this init.
inline constexpr std::string_view kSandboxInitArgument = "--sandbox-init";
// At most this many processes of the command at once, itself included.
inline constexpr std::uint64_t kSandboxProcessLimit = 1024;
// No file the command writes grows past this many bytes: a write past it
// fails with "File too large" (EFBIG), which the writing program reports.
inline constexpr std::uint64_t kSandboxFileBytes = 4ULL << 30;

// The init's argument vector (after the program) for `command`.
std::vector<std::string> sandbox_init_arguments(std::uint64_t process_limit);

// `arguments` are those after kSandboxInitArgument; the exit status.
int run_sandbox_init(const std::vector<std::string>& arguments);

}  // namespace tarvo::shell_runtime

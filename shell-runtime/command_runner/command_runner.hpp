#pragma once

// The command runner: started as a sandbox account with the runner's two
// socket paths, it connects to "-in" and then "-out", reads one spawn
// request, starts the command inside bubblewrap and answers spawn_ready
// (or error, naming the step that failed). Then it relays the command's
// output as frames and takes stdin, close_stdin, resize and terminate from
// the runner until it reports the exit. The whole PID namespace ends with
// the command, at its time limit, on terminate, and when the runner goes.

#include <filesystem>
#include <string>
#include <string_view>

namespace tarvo::shell_runtime {

inline constexpr std::string_view kNeverAsRoot = "a sandboxed command never runs as root";

// The process's exit status.
int run_command_runner(const std::filesystem::path& pipe_in, const std::filesystem::path& pipe_out);

}  // namespace tarvo::shell_runtime

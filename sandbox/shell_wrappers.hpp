#pragma once

// Requests for the two kinds of command line the tools run: a shell snippet
// in a working folder, and a program with its words under the thread's
// cancellation.

#include "sandbox/command_request.hpp"

#include <tl/expected.hpp>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::sandbox {

struct ShellProgram {
  std::string program;
  std::vector<std::string> args;
};

// "/bin/sh" with "-c" and `command` unchanged. The working folder must
// exist (its canonical_shell_path failure is returned); it goes into the
// request's cwd, which the runner enters, never into the script.
tl::expected<ShellProgram, SandboxError> powershell_command_request(std::string_view command,
                                                                    const std::filesystem::path& working_folder);

// program "/bin/sh" with `args` as given (callers pass "-c" and a line), no
// cwd, no timeout, no env, `policy`, and the calling thread's sandbox
// context as its cancel token.
SandboxCommandRequest cmd_exe_command_request(std::vector<std::string> args, SandboxPolicy policy);

}  // namespace tarvo::sandbox

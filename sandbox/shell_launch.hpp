#pragma once

// The runner command line for one shell command. The launch decides
// everything tarvo-shell-runtime is told (its Parvi home, the working folder,
// the permission profile, the command's environment, the read, write and
// deny lists) and refuses what the sandbox cannot enforce; it does not start
// anything.
//
//   auto runner = launch_shell_runner(request);
//   if (!runner) return tl::unexpected(runner.error());
//   auto started = spawn_runner(*runner, RunnerStdio::Piped);

#include "sandbox/command_request.hpp"

#include <tl/expected.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace tarvo::sandbox {

struct RunnerCommand {
  // The runner's path in the verified ShellRuntime folder (its argv[0]).
  std::filesystem::path program;
  // What is executed: the held, verified file (VerifiedShellRuntime).
  std::string exec_path;
  // After argv[0]: "--run-as-windows-sandbox" ... "--" and the command.
  std::vector<std::string> arguments;
  // The runner's whole environment, "NAME=value"; nothing is inherited.
  std::vector<std::string> environment;
  std::filesystem::path cwd;
  // The runner reports on a pipe when the command itself starts, after its
  // set-up; the command's time limit is counted from then.
  bool reports_start = false;
  // Started with all three streams piped (a session), the runner gets the
  // channel on which each exchange asks it for a look over the write roots
  // (platform/confinement/session_look.hpp).
  bool takes_looks = false;
  // The roots' key under which the desktop keeps the repository guard's
  // look between commands (sandbox/kept_looks.hpp); empty: none is kept.
  std::string look_key = {};
};

// The canonical text of an existing path (links resolved), or an execution
// error: the system's for a missing path, "Shell sandbox paths must be valid
// UTF-8" for one that is not UTF-8.
tl::expected<std::filesystem::path, SandboxError> canonical_shell_path(const std::filesystem::path& path);

// May block (file system, account queries, the first integrity check);
// creates the Parvi home and its "tmp" folder when missing.
tl::expected<RunnerCommand, SandboxError> launch_shell_runner(const SandboxCommandRequest& request);

}  // namespace tarvo::sandbox

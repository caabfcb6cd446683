#pragma once

// The check that the shell programs beside the desktop program are the ones
// this build shipped: ShellRuntime/runtime-manifest.json must have the
// digest compiled into the program, and tarvo-shell-runtime,
// tarvo-shell-setup and tarvo-command-runner the digests the manifest
// lists. The four files stay open once checked; before every use the held
// files are compared with what their paths name now (device, inode, size,
// change time), and a difference runs the whole check again, so a file
// replaced or rewritten in place after the check is found before it runs.

#include "sandbox/command_request.hpp"

#include <tl/expected.hpp>

#include <filesystem>
#include <string>

namespace tarvo::sandbox {

struct VerifiedShellRuntime {
  // The canonical ShellRuntime folder.
  std::filesystem::path folder;
  // "/proc/self/fd/<n>" of the held tarvo-shell-runtime: starting it runs
  // exactly the file that was checked.
  std::string runner_exec_path;
};

// The verified folder, running the check when none has passed yet in this
// process or when a held file no longer is what its path names. One check
// runs at a time; callers that arrive meanwhile wait for its outcome, and
// after a failure the next caller checks again. Errors:
//   "sandbox setup: Shell sandbox runtime (the ShellRuntime folder beside the program) is missing. ..."
//   "sandbox setup: Shell sandbox manifest does not match this Tarvo build. Reinstall Tarvo"
//   "sandbox setup: incomplete Shell manifest"
//   "sandbox setup: Shell component integrity check failed: <name>"
//   "sandbox setup: <the JSON parser's message>", or an execution error.
tl::expected<VerifiedShellRuntime, SandboxError> verified_shell_runtime();

// Whether verified_shell_runtime() succeeds now; the error is dropped.
bool shell_runtime_available();

}  // namespace tarvo::sandbox

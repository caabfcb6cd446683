#pragma once

// Which file the elevated client starts as the command runner. The program
// shipped beside the runner is copied to
// `<parvi_home>/.sandbox-bin/tarvo-command-runner-<shell family version>`
// by a temporary file and a rename, and the copy is started. A copy counts
// as current only when its SHA-256 equals the runtime-manifest.json entry
// of the shipped program; both are checked again before every launch, so a
// copy of equal size and a newer time but other bytes is replaced, and a
// shipped program that does not match its manifest is never copied. A
// placement that fails fails the launch: nothing falls back to the shipped
// path or to a bare program name found from the command's folder.
//
// In registered-Core mode nothing is copied: the program beside the
// running executable is the launch path, and the registered checks decide.

#include "platform/owned_fd.hpp"
#include "shell-runtime/runner/runner_error.hpp"

#include <tl/expected.hpp>

#include <filesystem>
#include <optional>
#include <string_view>

namespace tarvo::shell_runtime {

inline constexpr std::string_view kCommandRunnerProgram = "tarvo-command-runner";
inline constexpr std::string_view kSandboxBinFolder = ".sandbox-bin";

// The file to start: its path (the command line's first part) and the
// descriptor it is executed from, the very file whose digest was checked.
struct PlacedCommandRunner {
  std::filesystem::path launch_path;
  platform::OwnedFd program;
};

// "<parvi_home>/.sandbox-bin/tarvo-command-runner-<version>".
std::filesystem::path command_runner_copy_path(const std::filesystem::path& parvi_home);

// The program to start. `runner_executable` is the running program's path:
// its folder holds the shipped program and runtime-manifest.json. In
// registered-Core mode the launch path is the program beside it and the
// descriptor is none; the registered checks pick the file to start.
tl::expected<PlacedCommandRunner, RunnerError> resolve_command_runner(
    const std::filesystem::path& parvi_home, const std::optional<std::filesystem::path>& log_dir,
    const std::filesystem::path& runner_executable);

// While one lives, the copy under `parvi_home` is read for its digest on a
// thread of its own, for a launch that follows other work (the setup
// refresh): the next placement of that copy takes the descriptor and digest
// read instead of reading the copy again. The check against the manifest,
// the copy when it is not current and the log lines stay the placement's.
// A read no placement took ends with it. Nothing in registered-Core mode.
class PreparedCommandRunnerCheck {
 public:
  explicit PreparedCommandRunnerCheck(const std::filesystem::path& parvi_home);
  ~PreparedCommandRunnerCheck();
  PreparedCommandRunnerCheck(const PreparedCommandRunnerCheck&) = delete;
  PreparedCommandRunnerCheck& operator=(const PreparedCommandRunnerCheck&) = delete;
};

}  // namespace tarvo::shell_runtime

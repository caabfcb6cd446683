#pragma once

// The shell sandbox's one-time set-up as the desktop sees it from outside
// the runner: whether this user's sandbox home has been set up (the setup
// program's marker and the accounts' file are there), and, after a command
// that should have set it up, what failed in words a user can act on.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::sandbox {

// <local application data>/tarvo/ShellSandbox; none without that folder.
std::optional<std::filesystem::path> shell_sandbox_home();

// Whether the set-up of `home` has completed once: its marker and the
// sandbox accounts' file exist.
bool shell_sandbox_set_up(const std::filesystem::path& home);

struct SandboxSetupFailure {
  std::string message;
  // The command that repairs it, where the failure names one.
  std::optional<std::string> repair;
};

// What the failed set-up of `home` left: the setup program's report in
// <home>/.sandbox/setup_error.json, else the runner's own line in the
// command's standard error ("shell sandbox failed: …") or the launcher's
// refusal ("sandbox setup: …") in `call_error`. None when neither tells of a
// set-up: the command failed before any set-up began.
std::optional<SandboxSetupFailure> sandbox_setup_failure(const std::filesystem::path& home, std::string_view stderr_text,
                                                         std::string_view call_error);

}  // namespace tarvo::sandbox

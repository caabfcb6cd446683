#pragma once

// Starting a command of the restricted-token level: its token compiled into
// the command runner's bubblewrap view (only the writable roots whose
// access entries grant one of the token's capability identifiers write stay
// writable, the deny-write paths are bound read-only, the environment in
// the runner's order), then the command started in it with three pipes or
// a pseudo-terminal. Only the standard streams reach the command (every
// other descriptor is closed), and its PID namespace is its job: the
// namespace ends with its first process.

#include "platform/acl/path_acl.hpp"
#include "platform/confinement/bubblewrap.hpp"
#include "platform/owned_fd.hpp"
#include "shell-runtime/records/runner_message.hpp"
#include "shell-runtime/runner/runner_error.hpp"
#include "shell-runtime/token/restricted_token.hpp"

#include <tl/expected.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace tarvo::shell_runtime {

// Whether an allow entry of one of the token's capability identifiers
// grants write, and none of their deny entries takes it away.
bool token_may_write(const AccessToken& token, const std::vector<platform::AclEntry>& dacl);

// The view of `request` (its profile, working folder, environment) under
// `token`, the access entries read from `access`.
tl::expected<platform::ConfinedView, RunnerError> compile_token_view(
    const AccessToken& token, const SpawnRequest& request, const platform::PathAccess& access,
    const std::vector<std::filesystem::path>& deny_write_paths);

struct PipedProcess {
  platform::ConfinedProcess process;
  platform::OwnedFd stdin_writer;  // not open when standard input is closed
  platform::OwnedFd stdout_reader;
  platform::OwnedFd stderr_reader;  // not open when error output is merged
};

struct PseudoConsoleProcess {
  platform::ConfinedProcess process;
  platform::OwnedFd input_writer;
  platform::OwnedFd output_reader;
  platform::OwnedFd control;  // for resizes
};

// Without `stdin_open` the command reads end of input at once. A view that
// binds anything writable starts only under the repository `guard` made
// for it (command_guard.hpp).
tl::expected<PipedProcess, RunnerError> spawn_with_pipes(const platform::ConfinedView& view,
                                                         const std::vector<std::string>& command, bool stdin_open,
                                                         bool separate_error, const platform::RepositoryGuard* guard);

// A terminal of 24 rows and 80 columns; output and error merged.
tl::expected<PseudoConsoleProcess, RunnerError> create_pseudo_console_process(
    const platform::ConfinedView& view, const std::vector<std::string>& command,
    const platform::RepositoryGuard* guard);

}  // namespace tarvo::shell_runtime

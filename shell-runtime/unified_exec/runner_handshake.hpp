#pragma once

// The start of an elevated command as one blocking task: the access plan of
// the run, the command runner started as the sandbox account with the
// spawn request answered by spawn_ready, and the recovery from a failed
// logon: a start that the system reports as already running is tried again
// at once; a logon the account's stored password no longer passes deletes
// the users file, refreshes the setup (which provisions the accounts anew
// and hands back fresh credentials) and tries once more. One start-up
// outcome is counted for every task that got past its preparation.

#include "shell-runtime/unified_exec/elevated_backend.hpp"

#include <filesystem>
#include <string_view>
#include <vector>

namespace tarvo::shell_runtime {

inline constexpr std::string_view kSandboxLoginFailed = "sandbox user login failed";
inline constexpr std::string_view kHandshakeTaskFailed = "runner handshake task failed: ";

// Whether a failed start of the command runner is worth one refresh of the
// sandbox accounts; only the first workspace root is looked at.
bool should_refresh_sandbox_credentials(const RunnerError& error,
                                        const std::vector<std::filesystem::path>& workspace_roots);

tl::expected<RunnerPipes, RunnerError> runner_handshake_task(const ElevatedLaunchRequest& launch);

// The task on its own thread, waited for; a task that ends by an exception
// fails with kHandshakeTaskFailed and its text.
tl::expected<RunnerPipes, RunnerError> run_runner_handshake(const ElevatedLaunchRequest& launch);

}  // namespace tarvo::shell_runtime

#pragma once

// The elevated back-end: the command runs under the command runner, which
// is started as the sandbox account and spoken to over its two sockets. A
// start checks the profile, prepares the launch (bringing the sandbox setup
// up to date, which yields the account's credentials), runs the handshake
// (with its one retry after a failed logon), and builds the session on the
// two sockets: the frame writer and the stdin forwarder on "-in", the
// result thread on "-out".

#include "shell-runtime/elevated/runner_client.hpp"
#include "shell-runtime/launch/restricted_launch.hpp"
#include "shell-runtime/unified_exec/unified_exec.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace tarvo::shell_runtime {


// One elevated start, kept whole so that a retry sees exactly what the
// first attempt saw.
struct ElevatedLaunchRequest {
  const UnifiedExecRequest& request;
  WindowsSandboxPolicy policy;
  RootOverrides roots;
  // The child's environment and the launch plan.
  std::map<std::string, std::string> env;
  RestrictedLaunch launch;
  // The program whose folder holds the command runner; the running
  // program when none.
  std::optional<std::filesystem::path> runner_executable;
};

// The spawn request the command runner gets: the request's values, the
// child's environment, and a profile of exactly the plan's roots.
SpawnRequest elevated_spawn_request(const ElevatedLaunchRequest& launch);

// One attempt to start the command runner as `account` (its password in
// the clear), unchanged from the elevated runner client.
tl::expected<RunnerPipes, RunnerError> run_elevated_command(const ElevatedLaunchRequest& launch,
                                                            const std::optional<ElevatedAccessPlan>& plan,
                                                            SandboxCredentials account);

// The whole elevated start, to the session.
tl::expected<platform::ProcessSession, RunnerError> spawn_elevated_session(
    const UnifiedExecRequest& request, const std::optional<std::filesystem::path>& runner_executable = {});

}  // namespace tarvo::shell_runtime

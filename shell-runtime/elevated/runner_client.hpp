#pragma once

// The runner's side of starting the command runner as a sandbox account:
// place the program, pick the shared private desktop, make the two sockets,
// log on as the account and start the program, wait (bounded) until that
// very process has connected "-in" and then "-out", send the spawn request
// and wait (bounded) for its first reply. On `spawn_ready` both sockets go
// to the caller; on any failure after the start the program is killed and
// reaped and the sockets removed.

#include "platform/owned_fd.hpp"
#include "shell-runtime/records/runner_message.hpp"
#include "shell-runtime/root_plan/sandbox_run_checks.hpp"
#include "shell-runtime/runner/runner_error.hpp"
#include "shell-runtime/setup_records/sandbox_users_file.hpp"

#include <tl/expected.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>

namespace tarvo::shell_runtime {

inline constexpr std::string_view kWaitForSpawnReady = "wait for runner spawn_ready";
inline constexpr std::string_view kExpectedSpawnReady = "expected spawn_ready from runner, got ";
inline constexpr std::string_view kClosedBeforeSpawnReady = "runner pipe closed before spawn_ready";

// The caller owns both from then on: it writes `request_pipe` ("-in") and
// reads `reply_pipe` ("-out").
struct RunnerPipes {
  platform::OwnedFd request_pipe;
  platform::OwnedFd reply_pipe;
};

// How long the program may take to connect each socket, and to send its
// first reply after the request was written.
struct ElevatedRunnerLimits {
  std::chrono::milliseconds connect{15000};
  std::chrono::milliseconds reply{15000};
};

// `account.password` is the password in the clear. With `plan` the
// request's `private_desktop_name` becomes the shared desktop of the
// account and plan; without it the request is sent as built. The program
// is the one shipped beside the running executable.
tl::expected<RunnerPipes, RunnerError> spawn_via_elevated_runner(
    const std::filesystem::path& parvi_home, const std::filesystem::path& command_cwd,
    const SandboxUserRecord& account, const std::optional<std::filesystem::path>& log_dir, SpawnRequest& request,
    const std::optional<ElevatedAccessPlan>& plan, ElevatedRunnerLimits limits = {});

// The same with the program shipped beside `runner_executable` (with its
// runtime-manifest.json), as a test places a stand-in.
tl::expected<RunnerPipes, RunnerError> spawn_via_elevated_runner(
    const std::filesystem::path& parvi_home, const std::filesystem::path& command_cwd,
    const SandboxUserRecord& account, const std::optional<std::filesystem::path>& log_dir, SpawnRequest& request,
    const std::optional<ElevatedAccessPlan>& plan, ElevatedRunnerLimits limits,
    const std::filesystem::path& runner_executable);

}  // namespace tarvo::shell_runtime

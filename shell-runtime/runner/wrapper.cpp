/*
 * Turns the process's arguments into one run of the command and its exit code. The entry checks
 * the first argument and the encoding of the rest, then the wrapper settles on an argument list,
 * parses it, refuses what it cannot run and passes the request to the UnifiedExec it was given.
 * Its failures come back as one RunnerError, printed in full.
 */
#include "shell-runtime/runner/wrapper.hpp"

#include "common/json/json_reader.hpp"
#include "common/json/json_record.hpp"
#include "common/text/unicode.hpp"
#include "common/try.hpp"
#include "shell-runtime/runner/launch_payload_env.hpp"

#include <iostream>

namespace tarvo::shell_runtime {

tl::expected<int, RunnerError> sandbox_wrapper(std::vector<std::string> args, const std::vector<std::string>& environment,
                                               UnifiedExec& exec) {
  // The marker counts only as the sole argument; the list read from the environment then replaces
  // it and goes through the same parse.
  if (args.size() == 1 && args[0] == kLaunchPayloadEnvArgument) {
    auto payload = read_launch_payload_env(environment);
    if (!payload) return tl::unexpected(RunnerError(payload.error()));
    auto list = common::parse_json(*payload).and_then([](const nlohmann::json& value) { return common::read_strings(value); });
    if (!list) {
      return tl::unexpected(RunnerError::with_context("failed to parse shell sandbox launch arguments", list.error().message()));
    }
    args = std::move(*list);
  }
  auto request = TRY(parse_wrapper_arguments(std::move(args)));
  // Tested before the command, so a request with a wrong level and no command reports the level.
  if (request.windows_sandbox_level != WindowsSandboxLevel::kElevated ||
      !std::holds_alternative<protocol::ManagedProfile>(request.permission_profile)) {
    return tl::unexpected(RunnerError(std::string(kRequiresElevatedManaged)));
  }
  if (request.command.empty()) return tl::unexpected(RunnerError(std::string(kMissingCommand)));
  UnifiedExecRequest exec_request{.launch = std::move(request), .timeout_ms = {}, .tty = false, .stdin_open = true, .private_desktop_name = {}};
  if (!exec_request.launch.private_desktop_name.empty()) exec_request.private_desktop_name = exec_request.launch.private_desktop_name;
  return exec.run(exec_request);
}

int run_sandbox_runner(int argc, char** argv, UnifiedExec& exec) {
  if (argc < 2 || std::string_view(argv[1]) != kRunAsSandbox) {
    std::cerr << "tarvo-shell-runtime must be started with " << kRunAsSandbox << " as its first argument\n";
    return kEntryRefused;
  }
  std::vector<std::string> args;
  // Starts at 2, past the program and the checked flag; the number in the message is therefore the
  // argv index.
  for (int i = 2; i < argc; ++i) {
    if (!common::is_valid_utf8(argv[i])) {
      std::cerr << "tarvo-shell-runtime argument " << i << " is not valid UTF-8\n";
      return kEntryRefused;
    }
    args.emplace_back(argv[i]);
  }
  auto outcome = sandbox_wrapper(std::move(args), startup_environment(), exec);
  if (!outcome) {
    std::cerr << "shell sandbox failed: " << outcome.error().full() << '\n';
    return 1;
  }
  return *outcome;
}

}  // namespace tarvo::shell_runtime

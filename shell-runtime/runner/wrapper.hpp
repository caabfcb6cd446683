#pragma once

// The runner's spine: the check of its first argument, the argument list
// (from the command line or from the launch payload in the environment),
// the parse, the refusal of what cannot be enforced, and the start of the
// command; a failure ends the runner with one line on standard error.

#include "shell-runtime/runner/runner_error.hpp"
#include "shell-runtime/runner/unified_exec.hpp"

#include <tl/expected.hpp>

#include <string>
#include <vector>

namespace tarvo::shell_runtime {

inline constexpr std::string_view kRunAsSandbox = "--run-as-windows-sandbox";
inline constexpr std::string_view kRequiresElevatedManaged = "Tarvo requires elevated managed isolation";
inline constexpr std::string_view kMissingCommand = "missing sandboxed command in shell sandbox wrapper request";
inline constexpr int kEntryRefused = 101;

// The arguments after "--run-as-windows-sandbox" to the command's exit code.
tl::expected<int, RunnerError> sandbox_wrapper(std::vector<std::string> args, const std::vector<std::string>& environment,
                                               UnifiedExec& exec);

// The whole program: the process's arguments to its exit code, writing the
// failure line on standard error.
int run_sandbox_runner(int argc, char** argv, UnifiedExec& exec);

}  // namespace tarvo::shell_runtime

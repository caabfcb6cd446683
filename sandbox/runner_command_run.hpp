#pragma once

// The part of a shell command's run that follows its launch: a prepared
// runner command started, watched and read to its end. run_sandboxed_command
// is the launch followed by this; tests give it a runner command of their
// own.

#include "sandbox/command_run.hpp"
#include "sandbox/shell_launch.hpp"

#include <tl/expected.hpp>

namespace tarvo::sandbox::detail {

// Starts `command` with its output on pipes, watches it with the request's
// time-out and cancel token, and waits for it and for both of its streams.
// Whatever is left of the runner's group is killed before it returns.
tl::expected<SandboxCommandOutput, SandboxError> run_runner_command(const RunnerCommand& command,
                                                                    const SandboxCommandRequest& request);

}  // namespace tarvo::sandbox::detail

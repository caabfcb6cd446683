#pragma once

// The runner's plain errors and the setup's coded ones meet here: a runner
// error keeps its chain as the setup error's layers, and a setup error
// becomes the runner's error with its outermost text and every layer
// beneath it as causes.

#include "shell-runtime/runner/runner_error.hpp"
#include "shell-runtime/setup/run/setup_failure.hpp"

namespace tarvo::shell_runtime {

SetupError setup_error_of(const RunnerError& error);
RunnerError runner_error_of(const SetupError& error);

}  // namespace tarvo::shell_runtime

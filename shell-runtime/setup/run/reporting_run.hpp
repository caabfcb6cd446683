#pragma once

// The layer around one setup run: the sandbox folder and the run's log
// before it, and after a failure the failure's trail in the log and the
// error report setup_error.json, the one place the runner learns its code.

#include "shell-runtime/setup/request/setup_payload.hpp"
#include "shell-runtime/setup/run/setup_failure.hpp"

#include <tl/expected.hpp>

namespace tarvo::shell_runtime {

tl::expected<void, SetupError> run_setup_with_report(const SetupPayload& payload);

}  // namespace tarvo::shell_runtime

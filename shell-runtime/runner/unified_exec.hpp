#pragma once

// The unified exec: starts the launch request's command in the sandbox and
// runs it to its end, relaying its streams, yielding its exit code. The
// elevated back-end checks the profile and prepares the launch (bringing
// the sandbox setup up to date); starting the command as the sandbox user
// is not built yet, and that step refuses every request.

#include "shell-runtime/runner/runner_error.hpp"
#include "shell-runtime/runner/wrapper_request.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <memory>
#include <optional>

namespace tarvo::shell_runtime {

inline constexpr std::string_view kElevatedBackendUnavailable = "the elevated sandbox back-end is not available yet";

struct UnifiedExecRequest {
  WindowsSandboxWrapperRequest launch;
  std::optional<std::uint64_t> timeout_ms;  // the runner's wrapper gives none
  bool tty = false;        // pipes, standard output and error apart
  bool stdin_open = true;
  std::optional<std::string> private_desktop_name;  // an empty name is none
};

class UnifiedExec {
 public:
  virtual ~UnifiedExec() = default;
  virtual tl::expected<int, RunnerError> run(const UnifiedExecRequest& request) = 0;
};

std::unique_ptr<UnifiedExec> elevated_unified_exec();

}  // namespace tarvo::shell_runtime

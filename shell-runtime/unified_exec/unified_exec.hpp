#pragma once

// The layer between the runner's wrapper and the two ways of starting a
// sandboxed command: one spawn request in, one process session out, whose
// channels the stdio bridge drives whichever back-end runs the command.
// The elevated level starts the command runner as the sandbox user; every
// other level is the restricted level, refused first when it is asked for
// what only the elevated level can enforce.

#include "platform/pty/process_session.hpp"
#include "shell-runtime/runner/runner_error.hpp"
#include "shell-runtime/runner/wrapper_request.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::shell_runtime {

inline constexpr std::string_view kManagedNetworkingNeedsElevated =
    "managed networking requires the elevated shell sandbox backend";
inline constexpr std::string_view kProxySidNeedsElevated =
    "network proxy restricting SID requires the elevated shell sandbox backend";

// The launch request and what the wrapper never sets on its command line.
struct UnifiedExecRequest {
  WindowsSandboxWrapperRequest launch;
  std::optional<std::uint64_t> timeout_ms;  // the runner's wrapper gives none
  bool tty = false;        // pipes, standard output and error apart
  bool stdin_open = true;
  std::optional<std::string> private_desktop_name;  // an empty name is none
};

// The session of the started command, or the failure of the first step that
// failed; what was made before it is released.
tl::expected<platform::ProcessSession, RunnerError> spawn_unified_exec_session(const UnifiedExecRequest& request);

}  // namespace tarvo::shell_runtime

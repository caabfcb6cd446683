#pragma once

// The restricted-token back-end of the unified exec: the runner starts the
// command itself, as its own user, inside the same bubblewrap view the
// command runner builds, narrowed by a token: only the roots whose access
// entries grant one of the token's capability identifiers write stay
// writable, the network is cut when the profile restricts it, and the whole
// PID namespace is the command's job. With `tty` the command gets a
// pseudo-terminal (one merged output stream and a resizer); otherwise three
// pipes. After the command has ended one result line goes to the sandbox
// log.

#include "platform/pty/process_session.hpp"
#include "shell-runtime/runner/runner_error.hpp"
#include "shell-runtime/runner/unified_exec.hpp"

#include <tl/expected.hpp>

#include <string_view>

namespace tarvo::shell_runtime {

inline constexpr std::string_view kRestrictedReadNeedsElevated =
    "Restricted read-only access requires the elevated shell sandbox backend";
inline constexpr std::string_view kDenyReadNeedsElevated =
    "deny-read overrides require the elevated shell sandbox backend";

tl::expected<platform::ProcessSession, RunnerError> spawn_legacy_session(const UnifiedExecRequest& request);

}  // namespace tarvo::shell_runtime

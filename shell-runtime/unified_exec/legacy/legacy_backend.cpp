#include "shell-runtime/unified_exec/legacy/legacy_backend.hpp"

namespace tarvo::shell_runtime {

tl::expected<utils::ProcessSession, RunnerError> spawn_legacy_session(const UnifiedExecRequest&) {
  return tl::unexpected(RunnerError("the restricted-token back-end is being built"));
}

}  // namespace tarvo::shell_runtime

#include "shell-runtime/unified_exec/unified_exec.hpp"

#include "shell-runtime/unified_exec/elevated_backend.hpp"
#include "shell-runtime/unified_exec/legacy/legacy_backend.hpp"

namespace tarvo::shell_runtime {

tl::expected<platform::ProcessSession, RunnerError> spawn_unified_exec_session(const UnifiedExecRequest& request) {
  if (request.launch.windows_sandbox_level == WindowsSandboxLevel::kElevated) return spawn_elevated_session(request);
  if (request.launch.proxy_enforced) return tl::unexpected(RunnerError(std::string(kManagedNetworkingNeedsElevated)));
  if (request.launch.network_proxy_restricting_sid) {
    return tl::unexpected(RunnerError(std::string(kProxySidNeedsElevated)));
  }
  return spawn_legacy_session(request);
}

}  // namespace tarvo::shell_runtime

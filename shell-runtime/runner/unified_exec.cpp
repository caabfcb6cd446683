#include "shell-runtime/runner/unified_exec.hpp"

#include "platform/process/start_report.hpp"
#include "shell-runtime/runner_io/session_looks.hpp"
#include "shell-runtime/stdio_bridge/stdio_bridge.hpp"

namespace tarvo::shell_runtime {
namespace {

class SandboxedRun final : public UnifiedExec {
 public:
  tl::expected<int, RunnerError> run(const UnifiedExecRequest& request) override {
    start_session_look_answers();
    auto session = spawn_unified_exec_session(request);
    if (!session) return tl::unexpected(std::move(session).error());
    // The desktop counts the command's time limit from here: the set-up
    // before it (the setup helper, the access plan) is not the command's.
    platform::report_started();
    return relay_session_stdio(std::move(*session));
  }
};

}  // namespace

std::unique_ptr<UnifiedExec> elevated_unified_exec() { return std::make_unique<SandboxedRun>(); }

}  // namespace tarvo::shell_runtime

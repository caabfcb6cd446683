#include "shell-runtime/runner/unified_exec.hpp"

namespace tarvo::shell_runtime {
namespace {

class UnavailableElevatedBackend final : public UnifiedExec {
 public:
  tl::expected<int, RunnerError> run(const UnifiedExecRequest&) override {
    return tl::unexpected(RunnerError(std::string(kElevatedBackendUnavailable)));
  }
};

}  // namespace

std::unique_ptr<UnifiedExec> elevated_unified_exec() { return std::make_unique<UnavailableElevatedBackend>(); }

}  // namespace tarvo::shell_runtime

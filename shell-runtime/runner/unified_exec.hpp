#pragma once

// The runner's use of the unified exec: start the launch request's command
// in the sandbox and relay its streams until it ends, yielding its exit
// code. The wrapper takes it as an interface so that its own checks can be
// exercised without starting anything.

#include "shell-runtime/runner/runner_error.hpp"
#include "shell-runtime/unified_exec/unified_exec.hpp"

#include <tl/expected.hpp>

#include <memory>

namespace tarvo::shell_runtime {

class UnifiedExec {
 public:
  virtual ~UnifiedExec() = default;
  virtual tl::expected<int, RunnerError> run(const UnifiedExecRequest& request) = 0;
};

std::unique_ptr<UnifiedExec> elevated_unified_exec();

}  // namespace tarvo::shell_runtime

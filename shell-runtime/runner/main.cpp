// tarvo-shell-runtime: runs one shell command for the desktop program in the
// sandbox, started with "--run-as-windows-sandbox" and its launch request.

#include "shell-runtime/runner/launch_payload_env.hpp"
#include "shell-runtime/runner/unified_exec.hpp"
#include "shell-runtime/runner/wrapper.hpp"

int main(int argc, char** argv) {
  // The environment is taken once, before anything could start a thread.
  tarvo::shell_runtime::startup_environment();
  const auto exec = tarvo::shell_runtime::elevated_unified_exec();
  return tarvo::shell_runtime::run_sandbox_runner(argc, argv, *exec);
}

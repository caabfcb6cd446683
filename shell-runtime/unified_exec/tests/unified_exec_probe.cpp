// A test entry into the unified exec in one process of its own, so that a
// test can start it inside a private system: the launch request is read
// from the runner's arguments, the session relayed through the stdio
// bridge, and the exit code returned. The first word chooses what happens
// before the start:
//
//   unified_exec_probe <runner> plain|logon-1056 <arguments after --run-as-windows-sandbox>
//
// "logon-1056" makes the first logon of the process fail with 1056 (the
// service is already running), which no logon here reports by itself.
// `runner` is the tarvo-shell-runtime whose folder holds the helpers.

#include "platform/logon/logon.hpp"
#include "shell-runtime/stdio_bridge/stdio_bridge.hpp"
#include "shell-runtime/unified_exec/elevated_backend.hpp"
#include "shell-runtime/unified_exec/unified_exec.hpp"

#include <iostream>
#include <string>
#include <vector>

using namespace tarvo::shell_runtime;

int main(int argc, char** argv) {
  block_interrupts();
  if (argc < 4) {
    std::cerr << "usage: unified_exec_probe <runner> plain|logon-1056 <runner arguments>\n";
    return 2;
  }
  const std::filesystem::path runner = argv[1];
  const std::string mode = argv[2];
  if (mode == "logon-1056") tarvo::platform::inject_next_logon_failure(tarvo::platform::kServiceAlreadyRunning);
  auto parsed = parse_wrapper_arguments(std::vector<std::string>(argv + 3, argv + argc));
  if (!parsed) {
    std::cerr << "shell sandbox failed: " << parsed.error().full() << '\n';
    return 1;
  }
  const UnifiedExecRequest request{
      .launch = std::move(*parsed), .timeout_ms = {}, .tty = false, .stdin_open = true, .private_desktop_name = {}};
  auto session = request.launch.windows_sandbox_level == WindowsSandboxLevel::kElevated
                     ? spawn_elevated_session(request, runner)
                     : spawn_unified_exec_session(request);
  if (!session) {
    std::cerr << "shell sandbox failed: " << session.error().full() << '\n';
    return 1;
  }
  return relay_session_stdio(std::move(*session));
}

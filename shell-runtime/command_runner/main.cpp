// tarvo-command-runner --pipe-in=<socket>-in --pipe-out=<socket>-out: runs
// one sandboxed command for the runner (command_runner.hpp); inside the
// sandbox, tarvo-command-runner --sandbox-init is the command's first
// process (sandbox_init.hpp); beside bwrap, tarvo-command-runner
// --watch-lifeline-fd=<fd> ends what is left of a sandbox whose starter is
// gone (platform/confinement/bubblewrap.hpp).

#include "platform/confinement/bubblewrap.hpp"
#include "platform/confinement/mount_plan.hpp"
#include "shell-runtime/command_runner/command_runner.hpp"
#include "shell-runtime/command_runner/sandbox_init.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]).starts_with(tarvo::platform::kLifelineWatchOption)) {
    tarvo::platform::watch_lifeline(
        static_cast<int>(std::strtol(argv[1] + tarvo::platform::kLifelineWatchOption.size(), nullptr, 10)));
  }
  // bwrap may put the mount plan's descriptor and the lifeline's before
  // the init's own arguments.
  for (int i = 1; i < argc && i < 4; ++i) {
    if (argv[i] == tarvo::shell_runtime::kSandboxInitArgument) {
      std::vector<std::string> arguments(argv + 1, argv + argc);
      arguments.erase(arguments.begin() + (i - 1));
      return tarvo::shell_runtime::run_sandbox_init(arguments);
    }
    const std::string_view argument = argv[i];
    if (!argument.starts_with(tarvo::platform::kMountPlanOption) &&
        !argument.starts_with(tarvo::platform::kLifelineOption)) {
      break;
    }
  }
  std::string_view pipe_in;
  std::string_view pipe_out;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--pipe-in=")) {
      pipe_in = arg.substr(10);
    } else if (arg.starts_with("--pipe-out=")) {
      pipe_out = arg.substr(11);
    } else {
      std::fprintf(stderr, "tarvo-command-runner: unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  if (pipe_in.empty() || pipe_out.empty()) {
    std::fprintf(stderr, "usage: tarvo-command-runner --pipe-in=<socket> --pipe-out=<socket>\n");
    return 2;
  }
  return tarvo::shell_runtime::run_command_runner(pipe_in, pipe_out);
}

// A stand-in desktop program for the process tests: it starts a runner
// (the words after the mode, with this program's environment, in its own
// group and tracked), writes the runner's pid as ten digits and a newline,
// and then either exits through main ("exit") or holds on until it is
// killed ("hold").

#include "sandbox/process_jobs.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <string_view>

extern char** environ;

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string_view mode = argv[1];
  tarvo::sandbox::RunnerCommand command{
      .program = argv[2], .exec_path = argv[2], .arguments = {}, .environment = {}, .cwd = "/"};
  for (int i = 3; i < argc; ++i) command.arguments.emplace_back(argv[i]);
  for (char** entry = environ; *entry != nullptr; ++entry) command.environment.emplace_back(*entry);
  auto runner = tarvo::sandbox::spawn_runner(command, tarvo::sandbox::RunnerStdio::OutputPiped);
  if (!runner) {
    fmt::print(stderr, "{}\n", runner.error().message());
    return 1;
  }
  if (!tarvo::sandbox::track_sandbox_process(*runner)) return 1;
  fmt::print("{:010}\n", runner->pid);
  std::fflush(stdout);
  if (mode == "exit") return 0;
  for (;;) ::pause();
}

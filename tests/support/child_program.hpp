#pragma once

// Runs one of the tests' own programs fresh (posix_spawn, never a fork of the
// threaded test process) with the configuration's environment, and gives back
// its wait status and the first line it printed.

#include "common/config_env.hpp"
#include "tests/support/temp_dir.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <vector>

namespace tarvo::testing {

struct ChildRun {
  int status = -1;  // as waitpid gives it; -1 when the program did not start
  std::string output;
};

// Standard output goes to a file in `folder`; a program still running after
// `limit` is killed.
inline ChildRun run_child_program(std::string program, std::vector<std::string> args,
                                  const TempDir& folder, std::chrono::seconds limit) {
  const auto output = folder / "child-output.txt";
  std::vector<std::string> environment = common::ConfigEnv::instance().child_environment();
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ChildRun run;
  if (spawned != 0) return run;
  auto ended = std::async(std::launch::async, [pid] {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
  });
  if (ended.wait_for(limit) != std::future_status::ready) ::kill(pid, SIGKILL);
  run.status = ended.get();
  std::ifstream file(output);
  std::getline(file, run.output);
  return run;
}

inline bool exited_cleanly(const ChildRun& run) { return WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0; }

}  // namespace tarvo::testing

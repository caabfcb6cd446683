/*
 * Starts a child process on a script saved in a temporary folder and hands back its wait status
 * and output lines. Input, output and log are plain files, so a long output can't fill a pipe and
 * stall the child. The environment is built first, then comes the spawn, then a wait with a time
 * limit, and the output is read only after the child has ended.
 */
#include "tools/tests/harness_runner.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string_view>

extern char** environ;

namespace tarvo::testing {

using namespace std::chrono_literals;

HarnessRun run_harness(const TempDir& home, const std::string& script,
                       const std::vector<std::string>& extra_environment) {
  const auto input = home / "script.jsonl";
  const auto output = home / "out.jsonl";
  const auto log = home / "log.txt";
  std::ofstream(input) << script;

  // A variable the caller gives replaces the inherited one of that name.
  auto given = [&](std::string_view text) {
    // The name keeps its '=', so an inherited HOME= can't match an extra HOMEPAGE=x.
    const std::string_view name = text.substr(0, text.find('=') + 1);
    for (const auto& extra : extra_environment) {
      if (extra.starts_with(name)) return true;
    }
    return false;
  };
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    if (text.starts_with("XDG_DATA_HOME=") || text.starts_with("XDG_STATE_HOME=") || text.starts_with("HOME=") ||
        given(text)) {
      continue;
    }
    environment.emplace_back(text);
  }
  environment.push_back("XDG_DATA_HOME=" + (home / "data").string());
  environment.push_back("XDG_STATE_HOME=" + (home / "state").string());
  environment.push_back("HOME=" + home.path().string());
  environment.insert(environment.end(), extra_environment.begin(), extra_environment.end());
  std::vector<char*> envp;
  // These pointers lead into the strings of `environment`, which must not grow or change until the
  // spawn is done.
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string program = TARVO_HARNESS_PATH;
  char* argv[] = {program.data(), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  HarnessRun run;
  if (spawned != 0) return run;

  // waitpid has no time limit of its own, so it blocks on another thread while this one waits at
  // most 120 seconds.
  auto ended = std::async(std::launch::async, [pid] {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
  });
  // After the kill waitpid returns too, so get() ends and the status shows SIGKILL.
  if (ended.wait_for(120s) != std::future_status::ready) ::kill(pid, SIGKILL);
  run.status = ended.get();

  std::ifstream lines(output);
  for (std::string line; std::getline(lines, line);) run.lines.push_back(line);
  return run;
}

}  // namespace tarvo::testing

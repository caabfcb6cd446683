// A stop must end a model request even while its name lookup hangs: the
// request is dropped at once, and libcurl's lookup thread is left to finish
// by itself instead of being waited for.

#include "assistant/tests/stalled_lookup.hpp"
#include "common/config_env.hpp"
#include "tests/support/temp_dir.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <vector>

namespace tarvo::assistant {
namespace {

using namespace std::chrono_literals;

struct ChildRun {
  int status = -1;
  std::string output;
};

// Runs the stalled lookup program with the configuration's environment and
// its standard output in `folder`; killed when it runs past `limit`.
ChildRun run_stalled_lookup_child(const tarvo::testing::TempDir& folder, std::chrono::seconds limit) {
  const auto output = folder / "report.json";
  std::vector<std::string> environment = common::ConfigEnv::instance().child_environment();
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = TARVO_STALLED_LOOKUP_CHILD;
  char* argv[] = {program.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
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

TEST(StalledNameLookup, AStopReturnsCancelledWithoutWaitingForTheLookup) {
  tarvo::testing::TempDir folder;
  const ChildRun run = run_stalled_lookup_child(folder, 60s);
  ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status << " " << run.output;
  const auto report = nlohmann::json::parse(run.output, nullptr, false);
  ASSERT_TRUE(report.is_object() && report["attempts"].size() == testing::kStalledLookupAttempts) << run.output;
  std::vector<long> delays;
  for (const auto& attempt : report["attempts"]) {
    EXPECT_EQ(attempt["lookup_started"], true) << attempt;
    EXPECT_EQ(attempt["outcome"], "cancelled") << attempt;
    ASSERT_TRUE(attempt.contains("stop_to_return_ms")) << attempt;
    delays.push_back(attempt["stop_to_return_ms"].get<long>());
    // Waiting for the lookup would take its whole stall, every time.
    EXPECT_LT(delays.back(), 1000) << attempt;
  }
  std::sort(delays.begin(), delays.end());
  EXPECT_LT(delays[delays.size() / 2], 50) << run.output;
}

}  // namespace
}  // namespace tarvo::assistant

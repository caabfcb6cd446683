#include "tests/support/temp_dir.hpp"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;

struct Run {
  int status = -1;
  std::vector<std::string> lines;
};

// Runs the harness with `script` on standard input and its data folders in
// `home`; its standard output, line by line.
Run run_harness(const tarvo::testing::TempDir& home, const std::string& script) {
  const auto input = home / "script.jsonl";
  const auto output = home / "out.jsonl";
  const auto log = home / "log.txt";
  std::ofstream(input) << script;

  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    if (text.starts_with("XDG_DATA_HOME=") || text.starts_with("XDG_STATE_HOME=") || text.starts_with("HOME=")) {
      continue;
    }
    environment.emplace_back(text);
  }
  environment.push_back("XDG_DATA_HOME=" + (home / "data").string());
  environment.push_back("XDG_STATE_HOME=" + (home / "state").string());
  environment.push_back("HOME=" + home.path().string());
  std::vector<char*> envp;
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
  Run run;
  if (spawned != 0) return run;

  auto ended = std::async(std::launch::async, [pid] {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
  });
  if (ended.wait_for(120s) != std::future_status::ready) ::kill(pid, SIGKILL);
  run.status = ended.get();

  std::ifstream lines(output);
  for (std::string line; std::getline(lines, line);) run.lines.push_back(line);
  return run;
}

TEST(Harness, PrintsOneLinePerReplyInInputOrder) {
  tarvo::testing::TempDir home;
  const auto run = run_harness(home,
                               "{\"cmd\":\"version\"}\n"
                               "{\"cmd\":\"Version\"}\n"
                               "\n"
                               "{\"cmd\":\"computer_use_confirm\",\"args\":{\"approve\":true,\"requestId\":-1}}\n"
                               "{\"cmd\":\"list_workspaces\",\"window\":\"spotlight\"}\n"
                               "not json\n");
  ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
  EXPECT_EQ(WEXITSTATUS(run.status), 0);

  std::vector<std::string> replies;
  for (const auto& line : run.lines) {
    const auto parsed = nlohmann::json::parse(line, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << line;
    if (!parsed.contains("event")) replies.push_back(line);
  }
  const std::vector<std::string> expected = {
      R"({"cmd":"version","reply":"0.1.13"})",
      R"({"cmd":"Version","error":"Command Version not found"})",
      R"({"cmd":"computer_use_confirm","error":"invalid args `requestId` for command `computer_use_confirm`: )"
      R"(invalid value: integer `-1`, expected u64"})",
      R"({"cmd":"list_workspaces","error":"command not available yet: list_workspaces"})",
      R"({"line":6,"harness_error":"expected ident at line 1 column 2"})",
  };
  EXPECT_EQ(replies, expected);
  // The store was made where the data folder says.
  EXPECT_TRUE(std::filesystem::exists(home / "data" / "tarvo" / "tarvo.db"));
}

}  // namespace

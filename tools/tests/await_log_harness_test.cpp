/*
 * Runs the harness once with six commands, one JSON object per line, and checks its exit and the
 * exact replies to log waits that are met, run out of time or are malformed.
 */
#include "tests/support/temp_dir.hpp"
#include "tests/support/harness_runner.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>
#include <vector>

namespace {

using tarvo::testing::run_harness;

TEST(HarnessAwaitLog, AnswersWithTheLineOrAHarnessErrorAtTheDeadline) {
  tarvo::testing::TempDir home;
  // The second wait repeats the first one's text yet is expected to time out, so a line that has
  // answered one wait does not answer a later one.
  const auto run = run_harness(home,
                               // Start-up writes this line once.
                               R"({"await_log":"Spotlight shortcut startup status","timeout_ms":60000})"
                               "\n"
                               R"({"await_log":"Spotlight shortcut startup status","timeout_ms":100})"
                               "\n"
                               R"({"await_log":"Spotlight shortcut startup","timeout_ms":100})"
                               "\n"
                               R"({"await_log":"Spotlight shortcut startup status","timeout_ms":-1})"
                               "\n"
                               R"({"await_log":7,"timeout_ms":100})"
                               "\n"
                               R"({"cmd":"version"})"
                               "\n");
  // WEXITSTATUS means something only after a normal exit, so this check has to stop the test
  // first.
  ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
  EXPECT_EQ(WEXITSTATUS(run.status), 0);
  std::vector<std::string> answers;
  for (const auto& line : run.lines) {
    // Drops each output line containing "event" in quotes, so event records can't shift the
    // comparison.
    if (line.find("\"event\"") == std::string::npos) answers.push_back(line);
  }
  // "line" counts commands from 1: the timeout of -1 is the fourth command, hence 4. The first two
  // literals join into one reply. The version reply comes last, showing that failed commands don't
  // end the run.
  const std::vector<std::string> expected = {
      R"({"await_log":"Spotlight shortcut startup status","reply":)"
      R"("Spotlight shortcut startup status hotkey=CommandOrControl+Shift+Space active=true"})",
      R"({"line":2,"harness_error":"no log line \"Spotlight shortcut startup status\" within 100 ms"})",
      R"({"line":3,"harness_error":"no log line \"Spotlight shortcut startup\" within 100 ms"})",
      R"({"line":4,"harness_error":"\"timeout_ms\" must be a number of milliseconds"})",
      R"({"line":5,"harness_error":"\"await_log\" must be a string"})",
      R"({"cmd":"version","reply":"0.1.13"})",
  };
  EXPECT_EQ(answers, expected);
}

}  // namespace

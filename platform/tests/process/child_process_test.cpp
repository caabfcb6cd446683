// Runs real programs (small shell scripts the test writes) through the child
// runner: what they print, how they end, what they see, and that a deadline
// ends their whole process group.

#include "platform/process/child_process.hpp"

#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace tarvo::platform {
namespace {

using namespace std::chrono_literals;

std::filesystem::path write_script(const testing::TempDir& dir, const std::string& name, const std::string& body) {
  const auto path = dir / name;
  std::ofstream(path) << "#!/bin/sh\n" << body;
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

ChildRun run_script(const std::filesystem::path& script, std::chrono::milliseconds deadline = 30s) {
  ChildCommand command{script, {"one", "two words"}, {"ONLY=this", "PATH=/usr/bin:/bin"}, deadline};
  auto run = run_child_process(command);
  EXPECT_TRUE(run) << run.error();
  return run ? *run : ChildRun{};
}

// True once no process of that number is left, or only its zombie.
bool gone_within(pid_t pid, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pid_text, name, state;
    if (!(stat >> pid_text >> name >> state) || state == "Z") return true;
    std::this_thread::yield();
  }
  return false;
}

struct EndCase {
  const char* name;
  const char* body;
  ChildEnd end;
  int exit_code;
  int signal;
  const char* stdout_bytes;
  const char* stderr_bytes;
};

TEST(ChildProcess, ReportsHowTheProgramEndedAndWhatItWrote) {
  const EndCase cases[] = {
      {"clean", "printf '%s|%s' \"$1\" \"$2\"; printf err >&2\n", ChildEnd::Exited, 0, 0, "one|two words", "err"},
      {"status", "echo out; exit 3\n", ChildEnd::Exited, 3, 0, "out\n", ""},
      {"signal", "kill -TERM $$\n", ChildEnd::Signalled, 0, SIGTERM, "", ""},
      {"environment", "env | sort\n", ChildEnd::Exited, 0, 0, "ONLY=this\nPATH=/usr/bin:/bin\nPWD=", ""},
      {"empty input", "cat; echo end\n", ChildEnd::Exited, 0, 0, "end\n", ""},
  };
  testing::TempDir dir;
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildRun run = run_script(write_script(dir, "s.sh", c.body));
    EXPECT_EQ(run.end, c.end);
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(run.signal, c.signal);
    if (std::string(c.name) == "environment") {
      // The shell adds PWD itself; nothing else comes from this process.
      EXPECT_TRUE(run.stdout_bytes.starts_with(c.stdout_bytes)) << run.stdout_bytes;
      EXPECT_EQ(run.stdout_bytes.find("OLDPWD"), std::string::npos);
    } else {
      EXPECT_EQ(run.stdout_bytes, c.stdout_bytes);
    }
    EXPECT_EQ(run.stderr_bytes, c.stderr_bytes);
  }
}

TEST(ChildProcess, OutputLargerThanAPipeNeverStallsTheChild) {
  testing::TempDir dir;
  const ChildRun run =
      run_script(write_script(dir, "big.sh", "head -c 3000000 /dev/zero; head -c 2000000 /dev/zero >&2\n"));
  EXPECT_TRUE(run.succeeded());
  EXPECT_EQ(run.stdout_bytes.size(), 3000000u);
  EXPECT_EQ(run.stderr_bytes.size(), 2000000u);
}

TEST(ChildProcess, TheDeadlineKillsTheWholeGroup) {
  testing::TempDir dir;
  // The grandchild holds the output pipe open, as soffice.bin does for soffice.
  const auto script = write_script(dir, "hang.sh", "sleep 600 & echo $!; wait\n");
  const auto started = std::chrono::steady_clock::now();
  const ChildRun run = run_script(script, 1500ms);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  EXPECT_EQ(run.end, ChildEnd::TimedOut);
  ASSERT_FALSE(run.stdout_bytes.empty());
  const pid_t grandchild = std::stoi(run.stdout_bytes);
  EXPECT_TRUE(gone_within(grandchild, 10s));
}

// A program that prints without end is stopped at the output limit, its
// whole group with it, and the run says why; what it printed is kept only
// up to about the limit.
TEST(ChildProcess, TheOutputLimitEndsAProgramThatPrintsWithoutEnd) {
  testing::TempDir dir;
  const auto script = write_script(dir, "endless.sh", "yes spilled & echo $! >&2; wait\n");
  ChildCommand command{script, {}, {"PATH=/usr/bin:/bin"}, 60s, 1 << 20};
  auto run = run_child_process(command);
  ASSERT_TRUE(run) << run.error();
  EXPECT_TRUE(run->output_cut);
  EXPECT_FALSE(run->succeeded());
  EXPECT_GT(run->stdout_bytes.size(), std::size_t{1} << 20);
  EXPECT_LT(run->stdout_bytes.size(), std::size_t{64} << 20);
  ASSERT_FALSE(run->stderr_bytes.empty());
  EXPECT_TRUE(gone_within(std::stoi(run->stderr_bytes), 10s));
  // under the limit nothing is cut
  const ChildRun small = run_script(write_script(dir, "small.sh", "head -c 1000 /dev/zero\n"));
  EXPECT_FALSE(small.output_cut);
}

TEST(ChildProcess, AProgramThatCannotStartIsAnError) {
  testing::TempDir dir;
  auto missing = run_child_process(ChildCommand{dir / "missing", {}, {}, 10s});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  std::ofstream(dir / "plain") << "not a program";
  auto not_executable = run_child_process(ChildCommand{dir / "plain", {}, {}, 10s});
  ASSERT_FALSE(not_executable);
  EXPECT_EQ(not_executable.error(), "Permission denied (os error 13)");
}

TEST(ChildProcess, EnvironmentChangesSetReplaceAndRemove) {
  const auto environment = child_environment({{"TARVO_CHILD_A", "1"}, {"TARVO_CHILD_A", "2"}, {"HOME", std::nullopt}});
  EXPECT_EQ(std::count(environment.begin(), environment.end(), "TARVO_CHILD_A=2"), 1);
  EXPECT_EQ(std::count_if(environment.begin(), environment.end(),
                          [](const std::string& e) { return e.starts_with("TARVO_CHILD_A=") || e.starts_with("HOME="); }),
            1);
}

}  // namespace
}  // namespace tarvo::platform

// The watchdog of one runner, a /bin/sh script here: which of time-out and
// cancellation it records, whose token it follows after a rebind, and that
// releasing it ends its thread and the runner's group.

#include "sandbox/tests/runner_fixture.hpp"
#include "sandbox/thread_context.hpp"
#include "sandbox/watchdog.hpp"
#include "tests/support/file_text.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wait.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <stop_token>
#include <thread>

namespace tarvo::sandbox {
namespace {

using namespace std::chrono_literals;
using fixture::alive;

// The threads of this process named as the watchdog's.
int watchdog_threads() {
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    if (tarvo::testing::read_proc_text(task.path() / "comm") == "tarvo-shell-wd\n") ++count;
  }
  return count;
}

// The watchdog first, then the runner's group, killed and reaped.
void end_watched(std::optional<SandboxWatchdog>& watchdog, SpawnedRunner& runner) {
  watchdog.reset();
  if (runner.pid > 0) {
    ::kill(-runner.pid, SIGKILL);
    int status = 0;
    ::waitpid(runner.pid, &status, 0);
  }
}

// A runner that sleeps until it is killed, reaped when the test ends (after
// its watchdog, declared later, has been released).
class Watched : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = spawn_runner(fixture::shell_script("sleep 100"), RunnerStdio::OutputPiped);
    ASSERT_TRUE(started) << started.error().message();
    runner_ = std::move(*started);
  }
  void TearDown() override { end_watched(watchdog_, runner_); }

  SandboxWatchdog& watch(std::optional<std::chrono::nanoseconds> timeout, std::optional<std::stop_token> cancel) {
    SandboxCommandRequest request{.program = "/bin/sh",
                                  .args = {},
                                  .cwd = {},
                                  .policy = ReadOnly{},
                                  .timeout = timeout,
                                  .env = {},
                                  .cancel = std::move(cancel)};
    auto spawned = spawn_sandbox_watchdog(runner_, request);
    EXPECT_TRUE(spawned) << spawned.error().message();
    watchdog_.emplace(std::move(*spawned));
    return *watchdog_;
  }
  bool fires(const SandboxWatchdog& watchdog, std::chrono::milliseconds within = 20s) {
    return tarvo::testing::wait_until([&] { return watchdog.outcome() != WatchdogOutcome::None; }, within);
  }
  // The runner was killed, not ended on its own.
  bool runner_killed() {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(runner_.pid), &info, WEXITED | WNOWAIT) == 0 && info.si_code == CLD_KILLED;
  }

  SpawnedRunner runner_;
  std::optional<SandboxWatchdog> watchdog_;
};

TEST_F(Watched, ATimeOutOfZeroFiresAtTheFirstCheckAndEndsTheRunner) {
  auto& watchdog = watch(0ns, std::nullopt);
  ASSERT_TRUE(fires(watchdog));
  EXPECT_EQ(watchdog.outcome(), WatchdogOutcome::TimedOut);
  EXPECT_EQ(watchdog.timeout(), 0ns);
  EXPECT_TRUE(runner_killed());
}

TEST_F(Watched, CancellationWinsOverATimeOutAtTheSameCheck) {
  std::stop_source turn;
  turn.request_stop();
  auto& watchdog = watch(0ns, turn.get_token());
  ASSERT_TRUE(fires(watchdog));
  EXPECT_EQ(watchdog.outcome(), WatchdogOutcome::Cancelled);
  EXPECT_TRUE(runner_killed());
}

TEST_F(Watched, ATokenStoppedBeforeTheStartFiresAsCancelled) {
  std::stop_source turn;
  turn.request_stop();
  auto& watchdog = watch(std::nullopt, turn.get_token());
  ASSERT_TRUE(fires(watchdog));
  EXPECT_EQ(watchdog.outcome(), WatchdogOutcome::Cancelled);
}

TEST_F(Watched, WithNoTimeOutAndNoTokenItNeverFiresAndEndsWhenReleased) {
  ASSERT_TRUE(tarvo::testing::wait_until([] { return watchdog_threads() == 0; }));
  auto& watchdog = watch(std::nullopt, std::nullopt);
  EXPECT_TRUE(tarvo::testing::wait_until([] { return watchdog_threads() == 1; }));
  // A dozen checks go by without an outcome.
  EXPECT_FALSE(fires(watchdog, 300ms));
  EXPECT_TRUE(alive(runner_.pid));
  watchdog_.reset();
  EXPECT_TRUE(tarvo::testing::wait_until([] { return watchdog_threads() == 0; }));
  // Releasing untracked the runner, which killed its group.
  EXPECT_TRUE(tarvo::testing::wait_until([&] { return runner_killed(); }));
}

TEST_F(Watched, ARebindFollowsTheNewTurnAndNoLongerTheOld) {
  std::stop_source first, second;
  auto& watchdog = watch(std::nullopt, first.get_token());
  watchdog.rebind(second.get_token());
  first.request_stop();
  EXPECT_FALSE(fires(watchdog, 300ms));
  second.request_stop();
  ASSERT_TRUE(fires(watchdog));
  EXPECT_EQ(watchdog.outcome(), WatchdogOutcome::Cancelled);
}

TEST_F(Watched, RebindingToTheThreadsContextTakesItsToken) {
  std::stop_source first, later;
  auto& watchdog = watch(std::nullopt, first.get_token());
  set_thread_sandbox_context(later.get_token());
  rebind_watchdog_cancellation(watchdog);
  set_thread_sandbox_context(std::nullopt);
  first.request_stop();
  EXPECT_FALSE(fires(watchdog, 300ms));
  later.request_stop();
  ASSERT_TRUE(fires(watchdog));
  EXPECT_EQ(watchdog.outcome(), WatchdogOutcome::Cancelled);
}

TEST_F(Watched, RebindingOnAThreadWithoutAContextKeepsTheToken) {
  std::stop_source first;
  auto& watchdog = watch(std::nullopt, first.get_token());
  set_thread_sandbox_context(std::nullopt);
  rebind_watchdog_cancellation(watchdog);
  first.request_stop();
  ASSERT_TRUE(fires(watchdog));
  EXPECT_EQ(watchdog.outcome(), WatchdogOutcome::Cancelled);
}

// A runner that sets itself up until the test lets it go (a file appears),
// then reports its command's start in one of two ways and sleeps: the
// time-out is counted from the report, never from the runner's start.
struct StartReport {
  const char* name;
  const char* report;  // shell words run with the report's descriptor in $fd
};

class ReportedStart : public ::testing::TestWithParam<StartReport> {
 protected:
  void TearDown() override { end_watched(watchdog_, runner_); }

  tarvo::testing::TempDir folder_;
  SpawnedRunner runner_;
  std::optional<SandboxWatchdog> watchdog_;
};

TEST_P(ReportedStart, TheTimeOutIsCountedFromTheCommandsStartNotTheRunners) {
  const std::filesystem::path go = folder_.path() / "go";
  const std::filesystem::path reported = folder_.path() / "reported";
  auto command = fixture::shell_script("fd=$TARVO_START_REPORT_FD; while [ ! -e '" + go.string() +
                                       "' ]; do sleep 0.02; done; : >'" + reported.string() + "'; " +
                                       GetParam().report + "; exec sleep 100");
  command.reports_start = true;
  auto started = spawn_runner(command, RunnerStdio::OutputPiped);
  ASSERT_TRUE(started) << started.error().message();
  runner_ = std::move(*started);
  ASSERT_TRUE(runner_.started.is_open());
  const SandboxCommandRequest request{.program = "/bin/sh",
                                      .args = {},
                                      .cwd = {},
                                      .policy = ReadOnly{},
                                      .timeout = 200ms,
                                      .env = {},
                                      .cancel = std::nullopt};
  auto spawned = spawn_sandbox_watchdog(runner_, request);
  ASSERT_TRUE(spawned) << spawned.error().message();
  watchdog_.emplace(std::move(*spawned));

  // Four times the time-out goes by in the set-up without an outcome.
  std::this_thread::sleep_for(800ms);
  EXPECT_EQ(watchdog_->outcome(), WatchdogOutcome::None);
  EXPECT_TRUE(alive(runner_.pid));

  std::ofstream(go).put('\n');
  ASSERT_TRUE(tarvo::testing::wait_until([&] { return watchdog_->outcome() != WatchdogOutcome::None; }, 20s));
  EXPECT_EQ(watchdog_->outcome(), WatchdogOutcome::TimedOut);
  EXPECT_TRUE(std::filesystem::exists(reported));
}

INSTANTIATE_TEST_SUITE_P(Watchdog, ReportedStart,
                         ::testing::Values(StartReport{"AByte", "printf x >&$fd; eval \"exec $fd>&-\""},
                                           StartReport{"ClosedWithoutAWord", "eval \"exec $fd>&-\""}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvo::sandbox

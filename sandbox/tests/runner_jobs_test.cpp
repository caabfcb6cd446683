// The real tarvo-shell-runtime as the runner (as uid 65534 when the tests
// run as root, so the modelled road and never the machine's accounts): a
// time-out or a stop ends the command with everything it started, wherever
// that went, and a desktop program that dies ends its runner and the command.

#include "sandbox/runner_command_run.hpp"
#include "sandbox/tests/runner_fixture.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/shell_runtime_folder.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wait.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace tarvo::sandbox {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class RealRunner : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tarvo::testing::make_unprivileged_folders(base_.path(), folders_));
    tarvo::testing::place_shell_runtime(TARVO_SHELL_RUNTIME_DIR, runtime_);
    // The first command provisions the modelled accounts.
    const auto first = detail::run_runner_command(command({"/bin/sh", "-c", "echo hi; exit 6"}), request(std::nullopt));
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(first->stdout_bytes, "hi\n") << first->stderr_bytes;
    EXPECT_EQ(first->exit_code, 6);
  }

  std::vector<std::string> environment() const {
    return {"PATH=/usr/bin:/bin", "HOME=" + folders_.user.string(), "XDG_RUNTIME_DIR=" + folders_.user.string(),
            "USER=nobody"};
  }
  std::vector<std::string> command_line(const std::vector<std::string>& words) const {
    return tarvo::testing::as_unprivileged(
        tarvo::testing::runner_command_line((runtime_ / "tarvo-shell-runtime").string(),
                                            {.home = folders_.home, .work = folders_.work}, words));
  }
  RunnerCommand command(const std::vector<std::string>& words) const {
    auto line = command_line(words);
    RunnerCommand runner{.program = line.front(),
                         .exec_path = line.front(),
                         .arguments = {},
                         .environment = environment(),
                         .cwd = folders_.work};
    runner.arguments.assign(line.begin() + 1, line.end());
    return runner;
  }
  SandboxCommandRequest request(std::optional<std::chrono::nanoseconds> timeout) const {
    return SandboxCommandRequest{.program = "/bin/sh",
                                 .args = {},
                                 .cwd = folders_.work,
                                 .policy = WorkspaceWrite{{folders_.work}, false, true},
                                 .timeout = timeout,
                                 .env = {},
                                 .cancel = std::nullopt};
  }

  tarvo::testing::TempDir base_;
  tarvo::testing::UnprivilegedFolders folders_;
  // The build's runner and helpers where uid 65534 reaches them.
  fs::path runtime_ = base_.path() / "ShellRuntime";
};

bool running(const std::string& seconds, const std::string& program = "sleep") {
  return !fixture::processes_running({program, seconds}).empty();
}

// The runner's own start can outlast a second (it does in a sanitiser
// build): the time-out then ends it on its way, and nothing of the command
// is left either.
TEST_F(RealRunner, ATimeOutEndsTheRunnerWhereverItIs) {
  const auto start = std::chrono::steady_clock::now();
  const auto output = detail::run_runner_command(command({"/bin/sh", "-c", "sleep 3070 & wait"}), request(1s));
  ASSERT_FALSE(output);
  EXPECT_EQ(output.error().message(), "command timed out after 1s");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_TRUE(tarvo::testing::wait_until([] { return !running("3070"); }, 1s));
}

// The real runner reports when its command starts, and the time-out is
// counted from there: without the report the watchdog would wait out the
// set-up's allowance and end the runner as not set up.
TEST_F(RealRunner, ARunnerThatReportsItsCommandsStartIsTimedFromThere) {
  auto reporting = command({"/bin/sh", "-c", "sleep 3074 & wait"});
  reporting.reports_start = true;
  const auto start = std::chrono::steady_clock::now();
  const auto output = detail::run_runner_command(reporting, request(1s));
  ASSERT_FALSE(output);
  EXPECT_EQ(output.error().message(), "command timed out after 1s");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
  EXPECT_TRUE(tarvo::testing::wait_until([] { return !running("3074"); }, 1s));
}

// Stopped once all three run, one in the group, one in a session of its
// own and one that ignores hang-ups: the runner's end takes the whole
// sandbox with it.
TEST_F(RealRunner, AStopEndsEverythingTheCommandStartedWhereverItWent) {
  std::stop_source turn;
  std::jthread look([&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      if (running("3071") && running("3072") && running("3073")) {
        turn.request_stop();
        return;
      }
      std::this_thread::sleep_for(5ms);
    }
  });
  auto stopped = request(60s);
  stopped.cancel = turn.get_token();
  const auto output = detail::run_runner_command(
      command({"/bin/sh", "-c", "sleep 3071 & setsid sleep 3072 & nohup sleep 3073 & wait"}), stopped);
  look.request_stop();
  look.join();
  ASSERT_FALSE(output);
  EXPECT_EQ(output.error().message(), "command cancelled");
  EXPECT_TRUE(turn.stop_requested());
  EXPECT_TRUE(tarvo::testing::wait_until([] { return !running("3071") && !running("3072") && !running("3073"); }, 1s));
}

TEST_F(RealRunner, ADesktopThatDiesTakesItsRunnerAndTheCommandWithIt) {
  std::vector<std::string> probe_args{TARVO_RUNNER_PROBE, "hold"};
  const auto line = command_line({"/usr/bin/sleep", "3074"});
  probe_args.insert(probe_args.end(), line.begin(), line.end());
  tarvo::testing::ChildProcess probe(probe_args, tarvo::testing::ChildOptions{environment(), false});
  ASSERT_TRUE(probe.started());
  char pid_line[12] = {};
  ASSERT_TRUE(probe.read_exact(pid_line, 11));
  const pid_t runner = std::stoi(std::string(pid_line, 10));
  ASSERT_TRUE(tarvo::testing::wait_until([] { return running("3074", "/usr/bin/sleep"); }));
  ASSERT_TRUE(probe.kill_and_reap());
  // Killed, the probe's exit hook never ran: the runner saw its parent go.
  EXPECT_TRUE(
      tarvo::testing::wait_until([&] { return !fixture::alive(runner) && !running("3074", "/usr/bin/sleep"); }, 2s));
}

}  // namespace
}  // namespace tarvo::sandbox

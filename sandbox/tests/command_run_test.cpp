// A shell command's run after its launch, with /bin/sh scripts in place of
// the runner: exit codes as results, the capture limit and its count of
// dropped bytes, both streams drained at once, and the time-out and
// cancellation errors with nothing of the command left behind.

#include "sandbox/runner_command_run.hpp"
#include "sandbox/tests/runner_fixture.hpp"
#include "tests/support/wait.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace tarvo::sandbox {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// By default there is neither a time limit nor a token, so a run ends only when its script does.
// The two roots and the enabled network are what the policy text in the results is checked
// against.
SandboxCommandRequest request_for(std::optional<std::chrono::nanoseconds> timeout = std::nullopt,
                                  std::optional<std::stop_token> cancel = std::nullopt) {
  return SandboxCommandRequest{.program = "/bin/sh",
                               .args = {},
                               .cwd = "/",
                               .policy = WorkspaceWrite{{"/a", "/b"}, true, false},
                               .timeout = timeout,
                               .env = {},
                               .cancel = std::move(cancel)};
}

// The script becomes the runner command itself, so no launch takes place; the request supplies the
// time limit, the token and the policy.
tl::expected<SandboxCommandOutput, SandboxError> run(const std::string& script,
                                                     const SandboxCommandRequest& request = request_for()) {
  return detail::run_runner_command(fixture::shell_script(script), request);
}

// The sleeps a script started with this marker as their time.
bool sleeper_left(const std::string& seconds) { return !fixture::processes_running({"sleep", seconds}).empty(); }

TEST(RunRunnerCommand, AnExitCodeIsAResultWithTheOutputAndThePolicy) {
  struct Case {
    std::string script, out, err;
    std::int32_t code;
  };
  // A non-zero code is still a value and not an error. The last script kills its own shell with
  // signal 9, which has to come back as 128 + 9 = 137.
  const Case cases[] = {
      {"echo out; echo err >&2; exit 3", "out\n", "err\n", 3},
      {"true", "", "", 0},
      // A runner killed by a signal reports it as a shell does.
      {"kill -9 $$", "", "", 128 + 9},
  };
  for (const auto& c : cases) {
    const auto output = run(c.script);
    ASSERT_TRUE(output) << c.script << ": " << output.error().message();
    EXPECT_EQ(output->stdout_bytes, c.out) << c.script;
    EXPECT_EQ(output->stderr_bytes, c.err) << c.script;
    // Both counts are unsigned, so a sum of zero means neither stream lost a byte.
    EXPECT_EQ(output->stdout_dropped + output->stderr_dropped, 0u) << c.script;
    EXPECT_EQ(output->exit_code, c.code) << c.script;
    EXPECT_EQ(output->policy, "workspace-write(2 roots, net=on)");
    EXPECT_EQ(output->platform, SandboxPlatform::Bwrap);
  }
}

TEST(RunRunnerCommand, KeepsTheFirstEightMebibytesOfAStreamAndCountsTheRest) {
  // The exit code 5 comes after the pipeline, so it is reached only if the reader goes on emptying
  // the pipe past the limit; otherwise tr would block on a full pipe.
  const auto output = run("head -c 9000000 /dev/zero | tr '\\0' x; exit 5");
  ASSERT_TRUE(output) << output.error().message();
  EXPECT_EQ(output->stdout_bytes.size(), kCaptureLimit);
  EXPECT_EQ(output->stdout_bytes.find_first_not_of('x'), std::string::npos);
  EXPECT_EQ(output->stdout_dropped, 9'000'000u - kCaptureLimit);
  // Eight mebibytes are 8,388,608 bytes, and 9,000,000 less that is 611,392. The literal makes a
  // changed limit fail here, which the line above would let through.
  EXPECT_EQ(output->stdout_dropped, 611'392u);
  EXPECT_EQ(output->exit_code, 5);
}

TEST(RunRunnerCommand, DrainsBothStreamsAtOnce) {
  // Far more than a pipe holds on standard error before anything goes to
  // standard output, and the other way round.
  for (const std::string first : {"2", "1"}) {
    const std::string second = first == "2" ? "1" : "2";
    // The shell writes "done" only once head has finished, so a reader that waited for the end of
    // one stream first would hang on the other. Three million bytes stay under the capture limit,
    // so nothing is cut.
    const auto output = run("head -c 3000000 /dev/zero >&" + first + "; echo done >&" + second);
    ASSERT_TRUE(output) << output.error().message();
    const auto& filled = first == "2" ? output->stderr_bytes : output->stdout_bytes;
    const auto& other = first == "2" ? output->stdout_bytes : output->stderr_bytes;
    EXPECT_EQ(filled.size(), 3'000'000u);
    EXPECT_EQ(other, "done\n");
  }
}

// Each sleep time is used by one script only, since sleeper_left finds the process by that number.
// Keep them distinct when adding a test.
TEST(RunRunnerCommand, ATimeOutEndsTheCommandAndEverythingInItsGroup) {
  const auto start = Clock::now();
  const auto output = run("sleep 1001 & echo partial; sleep 1002", request_for(1s));
  const auto took = Clock::now() - start;
  // The text "partial" was written before the limit, but a time-out returns only the error and no
  // captured output.
  ASSERT_FALSE(output);
  EXPECT_EQ(output.error().message(), "command timed out after 1s");
  EXPECT_GE(took, 1s);
  // The requirement is one poll past the time-out; the margin is for a
  // loaded machine.
  EXPECT_LT(took, 5s);
  // A killed process can take a moment to vanish from the process list, so the check polls for up
  // to a second.
  EXPECT_TRUE(tarvo::testing::wait_until([] { return !sleeper_left("1001") && !sleeper_left("1002"); }, 1s));
}

TEST(RunRunnerCommand, AStopOfTheTurnCancelsTheCommand) {
  // Declared before the thread that uses it: the jthread joins in its destructor, which runs
  // first, so the source outlives it.
  std::stop_source turn;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(200ms);
    turn.request_stop();
  });
  // Without a time limit only the stop can end this run early.
  const auto output = run("sleep 1003", request_for(std::nullopt, turn.get_token()));
  ASSERT_FALSE(output);
  EXPECT_EQ(output.error().message(), "command cancelled");
  EXPECT_TRUE(tarvo::testing::wait_until([] { return !sleeper_left("1003"); }, 1s));
}

TEST(RunRunnerCommand, CancellationWinsOverATimeOutSeenAtTheSameCheck) {
  std::stop_source turn;
  turn.request_stop();
  // A limit of zero has passed and the token is already stopped when the run begins, so both
  // reasons hold at the first check and the order of the tests decides.
  const auto output = run("sleep 1004", request_for(0ns, turn.get_token()));
  ASSERT_FALSE(output);
  EXPECT_EQ(output.error().message(), "command cancelled");
}

TEST(RunRunnerCommand, ABackgroundProcessThatHoldsTheStreamsHoldsTheCallUntilTheTimeOut) {
  const auto start = Clock::now();
  // The shell exits at once, but the sleep inherited its output streams and keeps them open. The
  // call waits for the end of the streams and not just for the shell, so the limit ends it.
  const auto output = run("sleep 1005 & echo started", request_for(1s));
  ASSERT_FALSE(output);
  EXPECT_EQ(output.error().message(), "command timed out after 1s");
  EXPECT_GE(Clock::now() - start, 1s);
  EXPECT_TRUE(tarvo::testing::wait_until([] { return !sleeper_left("1005"); }, 1s));
}

TEST(RunRunnerCommand, ABackgroundProcessThatLetsTheStreamsGoIsEndedWithTheGroup) {
  // With both its streams sent elsewhere, the sleep no longer delays the end of output. The call
  // succeeds with no time limit, and the leftover process is still ended.
  const auto output = run("sleep 1006 >/dev/null 2>&1 & echo started");
  ASSERT_TRUE(output) << output.error().message();
  EXPECT_EQ(output->stdout_bytes, "started\n");
  EXPECT_TRUE(tarvo::testing::wait_until([] { return !sleeper_left("1006"); }, 1s));
}

TEST(RunSandboxedCommand, ALaunchThatRefusesIsTheErrorAndNothingRuns) {
  auto full = request_for();
  full.policy = DangerFullAccess{};
  // These calls go through the real launch, unlike those made with run(); full access is turned
  // down there as a set-up error.
  const auto refused = run_sandboxed_command(std::move(full));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "sandbox setup: Shell sandbox requires native isolation; full-access execution is disabled");

  std::stop_source turn;
  turn.request_stop();
  // The token is stopped before the call, so the answer has to be the cancellation and not an
  // error from the launch.
  const auto stopped = run_sandboxed_command(request_for(std::nullopt, turn.get_token()));
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message(), "command cancelled");
}

TEST(SandboxPlatform, NamesItsPlatforms) {
  EXPECT_EQ(sandbox_platform_name(SandboxPlatform::Seatbelt), "Seatbelt");
  EXPECT_EQ(sandbox_platform_name(SandboxPlatform::Bwrap), "Bwrap");
  EXPECT_EQ(sandbox_platform_name(SandboxPlatform::WindowsRestrictedToken), "WindowsRestrictedToken");
  EXPECT_EQ(sandbox_platform_name(SandboxPlatform::Unsandboxed), "Unsandboxed");
}

}  // namespace
}  // namespace tarvo::sandbox

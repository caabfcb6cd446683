// The elevated client against the fake command runner, through a probe
// process: as root inside a private system, where the fake runs as a real
// sandbox account, and as an unprivileged uid with the account model.

#include "common/crypto/sha256.hpp"
#include "shell-runtime/elevated/command_runner_placement.hpp"
#include "tests/support/fake_command_runner/fake_command_runner.hpp"
#include "tests/support/file_text.hpp"
#include "tests/support/private_system.hpp"
#include "tests/support/shell_runtime_folder.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <sstream>

namespace tarvo::shell_runtime {
namespace {

namespace fs = std::filesystem;

constexpr const char* kOffline = "TarvoShellOffline";
constexpr const char* kPassword = "the-password";
constexpr uid_t kNobody = 65534;
// The bound the time-outs are shown with; every other wait gets a bound
// that a loaded machine starting a sanitised build stays within.
constexpr const char* kShortBound = "200";
constexpr const char* kLongBound = "20000";

enum class Road { kPrivateSystem, kModel };

std::string road_name(const ::testing::TestParamInfo<Road>& info) {
  return info.param == Road::kPrivateSystem ? "RealAccount" : "ModelledAccount";
}

class RunnerClient : public ::testing::TestWithParam<Road> {
 protected:
  void SetUp() override {
    ::chmod(base_.path().c_str(), 0755);
    for (const auto& folder : {home_, work_, state_}) fs::create_directories(folder);
    ::chmod(work_.c_str(), 0777);
    if (GetParam() == Road::kPrivateSystem) {
      if (auto reason = testing::PrivateSystem::unavailable_reason()) GTEST_SKIP() << *reason;
      system_ = std::make_unique<testing::PrivateSystem>();
      ASSERT_TRUE(system_->ready());
      const std::vector<std::string> env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
      ASSERT_EQ(system_->run({"/usr/sbin/groupadd", "--system", "tarvo-sandbox"}, env).status, 0);
      ASSERT_EQ(system_->run({"/usr/sbin/useradd", "--system", "--no-create-home", "--home-dir", "/nonexistent",
                              "--gid", "tarvo-sandbox", kOffline},
                             env)
                    .status,
                0);
      ASSERT_EQ(system_->run({"/usr/sbin/chpasswd"}, env, std::string(kOffline) + ":" + kPassword + "\n").status, 0);
    } else {
      if (::geteuid() != 0) GTEST_SKIP() << "the unprivileged uid is reached through setpriv as root";
      for (const auto& folder : {home_, state_}) ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
    }
  }

  // The probe's answer, one line per line it printed.
  std::vector<std::string> launch(const std::vector<std::string>& script, const std::string& password = kPassword,
                                  const std::string& connect_ms = kLongBound, const std::string& reply_ms = kLongBound,
                                  const std::vector<std::string>& extra = {},
                                  const std::vector<std::string>& extra_env = {}) {
    testing::write_fake_command_runner_script(home_, script);
    if (!system_) {
      EXPECT_EQ(::chown(copy_.parent_path().c_str(), kNobody, kNobody), 0);
    }
    std::vector<std::string> argv = {TARVO_RUNNER_CLIENT_PROBE, runner_.string(), home_.string(), work_.string(),
                                     kOffline, connect_ms, reply_ms};
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "XDG_STATE_HOME=" + state_.string()};
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    testing::PrivateRun run;
    if (system_) {
      argv.insert(argv.end(), extra.begin(), extra.end());
      run = system_->run(argv, env, password + "\n");
    } else {
      argv.push_back(std::string("model=") + kPassword);
      argv.insert(argv.end(), extra.begin(), extra.end());
      argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid", std::to_string(kNobody), "--regid",
                                 std::to_string(kNobody), "--clear-groups"});
      run = testing::run_program(argv, env, password + "\n");
    }
    EXPECT_EQ(run.status, 0) << run.error;
    std::vector<std::string> lines;
    std::stringstream stream(run.output);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    if (lines.empty()) lines.push_back("nothing: " + run.error);
    return lines;
  }

  // Nothing of a launch outlives it: no program, no socket.
  void expect_nothing_left(const std::string& what) {
    EXPECT_EQ(testing::processes_started_from(copy_), std::vector<int>{}) << what;
    const fs::path sockets = home_ / ".sandbox";
    if (fs::exists(sockets)) {
      for (const auto& entry : fs::directory_iterator(sockets)) {
        EXPECT_FALSE(entry.path().filename().string().starts_with("r-")) << what << ": " << entry.path();
      }
    }
  }

  testing::TempDir base_;
  fs::path home_ = base_ / "parvi";
  fs::path work_ = base_ / "work";
  fs::path state_ = base_ / "state";
  fs::path runner_ = testing::install_fake_command_runner(base_ / "ShellRuntime", TARVO_FAKE_COMMAND_RUNNER);
  fs::path copy_ = command_runner_copy_path(home_);
  std::unique_ptr<testing::PrivateSystem> system_;
};

TEST_P(RunnerClient, EveryFailedHandshakeEndsTheProgramAndLeavesNoSocket) {
  struct Case {
    std::vector<std::string> script;
    std::string password;
    std::function<bool(const std::string&)> expected;
    std::string connect_ms;
    std::string reply_ms;
  };
  auto is = [](std::string text) { return [text](const std::string& line) { return line == text; }; };
  const Case cases[] = {
      {{"behaviour never-connect"}, kPassword, is("error timed out after 200ms connecting runner pipe-in"), kShortBound, kLongBound},
      {{"behaviour connect-in-only"}, kPassword, is("error timed out after 200ms connecting runner pipe-out"), kShortBound, kLongBound},
      {{"behaviour never-reply"},
       kPassword,
       is("error wait for runner spawn_ready: timed out waiting for a complete IPC frame"),
       kLongBound,
       kShortBound},
      // The other process is refused, and the wait for the runner's own
      // goes on to its end.
      {{"behaviour other-connects-first"}, kPassword, is("error timed out after 200ms connecting runner pipe-in"),
       kShortBound, kLongBound},
      // The program goes, closing its end, before it answers.
      {{"behaviour close-before-reply"}, kPassword, is("error runner pipe closed before spawn_ready"), kLongBound,
       kLongBound},
      {{"behaviour reply-exit"},
       kPassword,
       is("error expected spawn_ready from runner, got Exit { payload: ExitPayload { exit_code: 3, timed_out: false } }"),
       kLongBound,
       kLongBound},
      {{"behaviour reply-exit"}, "wrong-password", is("error logon as the sandbox account failed: error 1326"), kLongBound,
       kLongBound},
  };
  for (const auto& c : cases) {
    const auto lines = launch(c.script, c.password, c.connect_ms, c.reply_ms);
    ASSERT_EQ(lines.size(), 2u) << c.script[0] << ": " << lines[0];
    // Seen by the runner itself, before its end would end the program too.
    EXPECT_EQ(lines[1], "left 0") << c.script[0];
    EXPECT_TRUE(c.expected(lines[0])) << c.script[0] << ": " << lines[0];
    expect_nothing_left(c.script[0]);
  }
}

TEST_P(RunnerClient, AnErrorReplyIsTheStartupRecordAndTheNextLaunchSucceeds) {
  const std::vector<std::string> script = {"behaviour error-once", "code 1326",
                                           "state " + (work_ / "answered").string()};
  const auto first = launch(script);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[1], "left 0");
  EXPECT_EQ(first[0], "error runner failed during SpawnChild: spawn child failed (error 1326)");
  expect_nothing_left("error reply");
  const auto second = launch(script);
  ASSERT_EQ(second.size(), 2u) << second[0];
  EXPECT_TRUE(second[0].starts_with("ready TarvoShellDesktop-")) << second[0];
  EXPECT_EQ(second[0].size(), std::string("ready ").size() + 50);
  EXPECT_EQ(second[1], "exit 0");
}

TEST_P(RunnerClient, AForeignCopyIsReplacedBeforeTheLaunchAndNeverRuns) {
  const fs::path marker = work_ / "marker";
  const fs::path shipped = base_ / "ShellRuntime" / "tarvo-command-runner";
  testing::write_fake_command_runner_script(home_, {});
  testing::write_file(copy_, testing::fake_with_marker(shipped, marker));
  ::chmod(copy_.c_str(), 0755);
  fs::last_write_time(copy_, fs::last_write_time(shipped) + std::chrono::hours(1));
  ASSERT_EQ(fs::file_size(copy_), fs::file_size(shipped));
  if (!system_) {
    ASSERT_EQ(::chown(copy_.c_str(), kNobody, kNobody), 0);
  }

  const auto lines = launch({"behaviour reply-exit"});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("error expected spawn_ready from runner, got Exit")) << lines[0];
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_EQ(common::sha256_hex(testing::read_file(copy_)), common::sha256_hex(testing::read_file(shipped)));
}

TEST_P(RunnerClient, AFailedPlacementFailsTheLaunchBeforeAnythingStarts) {
  fs::remove(base_ / "ShellRuntime" / "runtime-manifest.json");
  const auto lines = launch({"behaviour reply-exit"});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("error read " + (base_ / "ShellRuntime" / "runtime-manifest.json").string()))
      << lines[0];
  EXPECT_FALSE(fs::exists(copy_));
  expect_nothing_left("no manifest");
}

TEST_P(RunnerClient, TheRequestNamesTheSharedDesktopOnlyWhenAPlanIsGiven) {
  const fs::path sent = work_ / "request.json";
  const std::string preset = "TarvoShellDesktop-abc";
  struct Case {
    std::vector<std::string> options;
    bool shared;
  };
  const Case cases[] = {{{"desktop=" + preset}, true}, {{"desktop=" + preset, "no-plan"}, false}};
  for (const auto& c : cases) {
    const auto lines = launch({"behaviour succeed", "request " + sent.string()}, kPassword, kLongBound, kLongBound,
                              c.options);
    ASSERT_EQ(lines.size(), 2u) << lines[0];
    const std::string desktop = lines[0].substr(std::string("ready ").size());
    const std::string body = testing::read_file(sent);
    EXPECT_NE(body.find("\"private_desktop_name\":\"" + desktop + "\""), std::string::npos) << body;
    if (c.shared) {
      EXPECT_NE(desktop, preset);
      EXPECT_EQ(desktop.size(), 50u);
    } else {
      EXPECT_EQ(desktop, preset);
    }
  }
}

TEST_P(RunnerClient, RegisteredCoreModeChecksItsInstallationBeforeAnyLogon) {
  const auto lines = launch({"behaviour reply-exit"}, kPassword, kLongBound, kLongBound, {},
                            {"PARVI_WINDOWS_REGISTERED_CORE=1"});
  ASSERT_EQ(lines.size(), 2u) << lines[0];
  EXPECT_EQ(lines[0], "error registered Core setup has not completed");
  EXPECT_EQ(lines[1], "left 0");
  EXPECT_FALSE(fs::exists(copy_));
}

// The whole road: the fake becomes the real command runner, which runs the
// command confined, as the account that logged on.
TEST_P(RunnerClient, TheProgramStartedAsTheAccountRunsTheCommand) {
  const fs::path profile = base_ / "profile.json";
  testing::write_file(profile, R"({"type":"managed","file_system":{"type":"restricted","entries":[)"
                               R"({"path":{"type":"special","value":{"kind":"root"}},"access":"read"},)"
                               R"({"path":{"type":"path","path":")" +
                                   work_.string() + R"("},"access":"write"}]},"network":"restricted"})");
  // The build's runner where the account reaches it.
  const fs::path real = testing::place_program(TARVO_COMMAND_RUNNER, base_ / "programs");
  const auto lines = launch({"behaviour succeed", "real " + real.string()}, kPassword, kLongBound, kLongBound,
                            {"profile=" + profile.string(), "--", "/usr/bin/id", "-un"});
  ASSERT_EQ(lines.size(), 3u) << lines[0];
  EXPECT_TRUE(lines[0].starts_with("ready TarvoShellDesktop-")) << lines[0];
  EXPECT_EQ(lines[1], std::string("output ") + (system_ ? kOffline : "nobody"));
  EXPECT_EQ(lines[2], "exit 0");
}

INSTANTIATE_TEST_SUITE_P(Roads, RunnerClient, ::testing::Values(Road::kPrivateSystem, Road::kModel), road_name);

}  // namespace
}  // namespace tarvo::shell_runtime

// tarvo-shell-runtime from end to end: as root in a private system, where
// the setup helper makes the real sandbox accounts and the command runs as
// the offline account, and as an ordinary user on the modelled road. The
// runner relays the command's streams and exit code, counts each outcome
// once, keeps the command in its view, recovers from a password changed
// behind its back, and ends the command on Ctrl+C.

#include "common/crypto/sha256.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/fake_command_runner/fake_command_runner.hpp"
#include "tests/support/file_text.hpp"
#include "tests/support/http_stand_in.hpp"
#include "tests/support/private_system.hpp"
#include "tests/support/process_scan.hpp"
#include "tests/support/shell_runtime_folder.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wait.hpp"
#include "tests/support/xvfb.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <fstream>
#include <map>
#include <memory>
#include <thread>

namespace tarvo::shell_runtime {
namespace {

namespace fs = std::filesystem;

constexpr const char* kOffline = "TarvoShellOffline";

void write_file(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

void place_shell_runtime(const fs::path& folder) { testing::place_shell_runtime(TARVO_SHELL_RUNTIME_DIR, folder); }

size_t count_of(const std::string& text, std::string_view part) {
  size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

using testing::processes_where;

std::vector<pid_t> sleepers() {
  return processes_where([](const std::string& line) { static const std::string wanted = std::string("/bin/sleep") + '\0' + "100" + '\0';
    return line == wanted; });
}

// Whether the main thread of `pid` has SIGINT blocked.
bool interrupt_blocked(pid_t pid) {
  const std::string status = testing::read_proc_text("/proc/" + std::to_string(pid) + "/status");
  const auto at = status.find("SigBlk:\t");
  if (at == std::string::npos) return false;
  const unsigned long long mask = std::stoull(status.substr(at + 8, 16), nullptr, 16);
  return (mask & (1ull << (SIGINT - 1))) != 0;
}

// The runner-result counter's points across every export: (phase, outcome)
// to the sum.
std::map<std::pair<std::string, std::string>, long> runner_results(const testing::HttpStandIn& service) {
  std::map<std::pair<std::string, std::string>, long> sums;
  for (const auto& request : service.requests()) {
    const auto body = nlohmann::json::parse(request.body, nullptr, false);
    if (body.is_discarded()) continue;
    for (const auto& resource : body.value("resourceMetrics", nlohmann::json::array())) {
      for (const auto& scope : resource.value("scopeMetrics", nlohmann::json::array())) {
        for (const auto& metric : scope.value("metrics", nlohmann::json::array())) {
          if (metric.value("name", "") != "parvi.windows_sandbox.runner_result") continue;
          for (const auto& point : metric["sum"]["dataPoints"]) {
            std::map<std::string, std::string> tags;
            for (const auto& attribute : point["attributes"]) tags[attribute["key"]] = attribute["value"]["stringValue"];
            sums[{tags["phase"], tags["outcome"]}] += std::stol(point["asInt"].get<std::string>());
          }
        }
      }
    }
  }
  return sums;
}

fs::path outside_folder() {
  // Not in a temporary folder: /tmp and /var/tmp are the command's own.
  const std::filesystem::path made = testing::folder_in_sight("tarvo-outside");
  EXPECT_FALSE(made.empty());
  return made;
}

class SandboxedRunner : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = testing::PrivateSystem::unavailable_reason()) GTEST_SKIP() << *reason;
    system_ = std::make_unique<testing::PrivateSystem>();
    ASSERT_TRUE(system_->ready());
    ::chmod(base_.path().c_str(), 0755);
    for (const auto& folder : {home_, work_, outside_, user_ / ".ssh"}) fs::create_directories(folder);
    write_file(work_ / "secret.txt", "the secret\n");
    write_file(outside_ / "file", "outside\n");
    write_file(user_ / ".ssh" / "id_test", "private key\n");
    for (const auto& root : {base_.path(), outside_}) {
      ::chmod(root.c_str(), 0755);
      for (const auto& path : fs::recursive_directory_iterator(root)) {
        ::chmod(path.path().c_str(), path.is_directory() ? 0777 : 0666);
      }
    }
    place_shell_runtime(runtime_);
  }
  void TearDown() override {
    system_.reset();
    std::error_code ignored;
    fs::remove_all(outside_, ignored);
  }

  std::string profile() const {
    return R"({"type":"managed","file_system":{"type":"restricted","entries":[)"
           R"({"path":{"type":"special","value":{"kind":"root"}},"access":"read"},)"
           R"({"path":{"type":"special","value":{"kind":"current_working_directory"}},"access":"write"},)"
           R"({"path":{"type":"path","path":")" +
           (work_ / "secret.txt").string() + R"("},"access":"deny"}]},"network":"restricted"})";
  }
  std::vector<std::string> argv(std::vector<std::string> command) const {
    return testing::runner_command_line(
        (runtime_ / "tarvo-shell-runtime").string(),
        {.home = home_,
         .work = work_,
         .profile = profile(),
         .env_json = nlohmann::json{{"PATH", "/usr/bin:/bin"}, {"HOME", user_.string()}}.dump()},
        command);
  }
  std::vector<std::string> environment(std::vector<std::string> extra = {}) const {
    std::vector<std::string> env{"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=" + (base_ / "root").string(),
                                 "XDG_DATA_HOME=" + (base_ / "data").string(),
                                 "XDG_STATE_HOME=" + (base_ / "state").string()};
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
  }
  testing::PrivateRun run(std::vector<std::string> command, const std::string& input = {},
                          std::vector<std::string> extra = {}) const {
    return system_->run(argv(std::move(command)), environment(std::move(extra)), input);
  }

  testing::TempDir base_;
  fs::path home_ = base_ / "parvi";
  fs::path work_ = base_ / "work";
  fs::path user_ = base_ / "user";
  // Outside the private /tmp every command gets, so that it is there to be
  // refused.
  fs::path outside_ = outside_folder();
  fs::path runtime_ = base_ / "ShellRuntime";
  std::unique_ptr<testing::PrivateSystem> system_;
};

TEST_F(SandboxedRunner, RelaysTheStreamsAndTheExitCodeAndCountsEachOutcomeOnce) {
  std::unique_ptr<testing::HttpStandIn> service;
  system_->inside_network([&] {
    if (auto started = testing::HttpStandIn::start()) service = std::move(*started);
  });
  ASSERT_TRUE(service);
  const auto relayed = run({"/bin/sh", "-c", "cat; echo err >&2; exit 7"}, "hello\n",
                       {"SSL_CERT_FILE=" + service->ca_file().string(),
                        "TARVO_TEST_METRICS_SERVICE_HOST=localhost:" + std::to_string(service->port()),
                        "TARVO_TEST_METRICS_SERVICE_KEY=client-key"});
  EXPECT_EQ(relayed.output, "hello\n");
  EXPECT_EQ(relayed.error, "err\n");
  EXPECT_EQ(relayed.status, 7);
  const auto results = runner_results(*service);
  const std::map<std::pair<std::string, std::string>, long> expected = {{{"startup", "success"}, 1},
                                                                       {{"command", "nonzero_exit"}, 1}};
  EXPECT_EQ(results, expected);
}

// As root with a home of the usual kind, /home/<user> of mode 0700 or 0755
// in the private system (whose /home starts empty), the Parvi home and the
// working folder inside it: the command runs, and the home's owner, group
// and world entries read as before. A chmod 700 after the grants were made leaves the next
// command running, and so does a second home on the same machine.
TEST_F(SandboxedRunner, HomesUnderHomeOfEitherModeRunAndGrantNoOneLess) {
  const auto sh = [&](const std::string& script) {
    return system_->run({"/bin/sh", "-c", script}, {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"});
  };
  const auto base_entries = [&](const std::string& home) {
    return sh("getfacl -n -p " + home + " | grep -E '^(user|group|other)::'").output;
  };
  const auto run_in = [&](const std::string& home) {
    auto args = testing::runner_command_line(
        (runtime_ / "tarvo-shell-runtime").string(),
        {.home = home + "/.local/state/tarvo/ShellSandbox",
         .work = home + "/work",
         .env_json = nlohmann::json{{"PATH", "/usr/bin:/bin"}, {"HOME", home}}.dump()},
        {"/bin/sh", "-c", "echo ran; touch made-here"});
    return system_->run(args, {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=" + home,
                               "XDG_STATE_HOME=" + home + "/.local/state",
                               "XDG_DATA_HOME=" + home + "/.local/share"});
  };
  for (const unsigned mode : {0700u, 0755u}) {
    const std::string home = "/home/user" + std::to_string(mode);
    ASSERT_EQ(sh("mkdir -p " + home + "/work " + home + "/.local/state && chmod " + fmt::format("{:o}", mode) + " " +
                 home)
                  .status,
              0);
    const std::string before = base_entries(home);
    const auto ran = run_in(home);
    EXPECT_EQ(ran.status, 0) << ran.error;
    EXPECT_EQ(ran.output, "ran\n") << ran.error;
    EXPECT_EQ(sh("test -f " + home + "/work/made-here").status, 0);
    EXPECT_EQ(base_entries(home), before);
    // The world keeps what it had; the sandbox account may list the home on
    // the way to its roots.
    EXPECT_EQ(sh("setpriv --reuid=54399 --regid=54399 --clear-groups ls " + home).status == 0, (mode & 04) != 0);
    EXPECT_EQ(sh("setpriv --reuid TarvoShellOffline --regid tarvo-sandbox --init-groups ls " + home).status, 0);
  }
  ASSERT_EQ(sh("chmod 700 /home/user493").status, 0);
  for (const std::string home : {"/home/user493", "/home/user448"}) {
    const auto ran = run_in(home);
    EXPECT_EQ(ran.output, "ran\n") << home << ": " << ran.error;
  }
}

TEST_F(SandboxedRunner, TheCommandRunsAsTheOfflineAccountInsideItsView) {
  int listener = -1;
  std::string port;
  system_->inside_network([&] {
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(listener, 8) == 0 &&
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port = std::to_string(ntohs(address.sin_port));
    }
  });
  ASSERT_FALSE(port.empty());
  auto display = test::Xvfb::start(320, 240);
  ASSERT_TRUE(display) << display.error();
  const std::string before = common::sha256_hex(testing::read_file(outside_ / "file"));

  struct Case {
    std::vector<std::string> command;
    std::string output;      // exactly, when not empty
    std::string error_part;  // in standard error, when not empty
  };
  const Case cases[] = {
      {{"/usr/bin/id", "-un"}, std::string(kOffline) + "\n", ""},
      {{"/bin/sh", "-c", "echo changed > " + (outside_ / "file").string()}, "", "Read-only file system"},
      {{"/bin/cat", (work_ / "secret.txt").string()}, "", "Permission denied"},
      {{"/usr/bin/python3", "-c",
        "import socket\ntry:\n socket.create_connection(('127.0.0.1'," + port +
            "),timeout=10)\n print('connected')\nexcept OSError as e:\n print(type(e).__name__)\n"},
       "ConnectionRefusedError\n",
       ""},
      {{"/bin/sh", "-c", "DISPLAY=" + display->display() + " /usr/bin/xdpyinfo"}, "", "unable to open display"},
      {{"/bin/sh", "-c", "ls -a \"$HOME/.ssh\""}, "", "No such file or directory"},
  };
  for (const auto& c : cases) {
    const auto outcome = run(c.command);
    if (!c.output.empty()) {
      EXPECT_EQ(outcome.output, c.output) << c.command.back() << ": " << outcome.error;
    }
    if (!c.error_part.empty()) {
      EXPECT_NE(outcome.status, 0) << c.command.back();
      EXPECT_NE(outcome.error.find(c.error_part), std::string::npos) << c.command.back() << ": " << outcome.error;
    }
    EXPECT_EQ(outcome.output.find("the secret"), std::string::npos);
    EXPECT_EQ(outcome.output.find("id_test"), std::string::npos);
  }
  EXPECT_EQ(common::sha256_hex(testing::read_file(outside_ / "file")), before);
  ::close(listener);
}

TEST_F(SandboxedRunner, APasswordChangedBehindTheRunnersBackIsSetAgain) {
  ASSERT_EQ(run({"/bin/true"}).status, 0);
  const auto changed = system_->run({"/usr/sbin/chpasswd"}, environment(), std::string(kOffline) + ":changed-behind\n");
  ASSERT_EQ(changed.status, 0) << changed.error;
  const auto again = run({"/bin/echo", "ran"}, {}, {"SBX_DEBUG=1"});
  EXPECT_EQ(again.status, 0) << again.error;
  EXPECT_EQ(again.output, "ran\n");
  EXPECT_EQ(count_of(again.error, "sandbox user login failed; deleting " +
                                      (home_ / ".sandbox-secrets" / "sandbox_users.json").string() + "\n"),
            1u)
      << again.error;
  // The password is the setup's again: the next command logs on at once.
  const auto next = run({"/bin/echo", "next"}, {}, {"SBX_DEBUG=1"});
  EXPECT_EQ(next.output, "next\n");
  EXPECT_EQ(count_of(next.error, "sandbox user login failed"), 0u) << next.error;
}

// The command runner refuses the first start with the logon failure of a
// stale password: the users file goes, the setup provisions the accounts
// anew once, the second start runs the command, and one start-up outcome
// is counted for both attempts.
TEST_F(SandboxedRunner, ARefusedLogonRefreshesTheAccountsOnceAndTheSecondStartRuns) {
  const fs::path folder = base_ / "FakeRuntime";
  // Where the fake, run as the offline account, remembers its refusal.
  const fs::path answered = base_ / "fake-state";
  fs::create_directories(answered);
  ::chmod(answered.c_str(), 0777);
  const fs::path runner = testing::install_fake_command_runner(
      folder, TARVO_FAKE_COMMAND_RUNNER, {runtime_ / "tarvo-shell-runtime", runtime_ / "tarvo-shell-setup"});
  testing::write_fake_command_runner_script(
      home_, {"behaviour error-once", "code 1326", "state " + (answered / "answered").string(),
              "real " + (runtime_ / "tarvo-command-runner").string()});
  std::unique_ptr<testing::HttpStandIn> service;
  system_->inside_network([&] {
    if (auto started = testing::HttpStandIn::start()) service = std::move(*started);
  });
  ASSERT_TRUE(service);
  auto args = argv({"/bin/echo", "ran"});
  args[0] = runner.string();
  const auto ran = system_->run(args, environment({"SBX_DEBUG=1", "SSL_CERT_FILE=" + service->ca_file().string(),
                                                   "TARVO_TEST_METRICS_SERVICE_HOST=localhost:" +
                                                       std::to_string(service->port()),
                                                   "TARVO_TEST_METRICS_SERVICE_KEY=client-key"}));
  EXPECT_EQ(ran.status, 0) << ran.error;
  EXPECT_EQ(ran.output, "ran\n");
  EXPECT_EQ(count_of(ran.error, "sandbox user login failed; deleting " +
                                    (home_ / ".sandbox-secrets" / "sandbox_users.json").string() + "\n"),
            1u)
      << ran.error;
  EXPECT_TRUE(fs::exists(answered / "answered"));
  // The first start provisions; the refresh after the refusal provisions
  // once more.
  EXPECT_EQ(count_of(testing::sandbox_log_text(home_), "setup provisioning binary completed"), 2u)
      << testing::sandbox_log_text(home_);
  const std::map<std::pair<std::string, std::string>, long> expected = {{{"startup", "success"}, 1},
                                                                       {{"command", "success"}, 1}};
  EXPECT_EQ(runner_results(*service), expected);
}

// A logon the system reports as already running is tried again at once:
// the users file stays as it was and no refresh runs.
TEST_F(SandboxedRunner, AStartReportedAsAlreadyRunningIsTriedAgainAtOnce) {
  ASSERT_EQ(run({"/bin/true"}).status, 0);
  const fs::path users = home_ / ".sandbox-secrets" / "sandbox_users.json";
  const std::string before = testing::read_file(users);
  struct stat before_stat {};
  ASSERT_EQ(::stat(users.c_str(), &before_stat), 0);
  auto args = argv({"/bin/echo", "again"});
  args.erase(args.begin(), args.begin() + 2);
  args.insert(args.begin(), {TARVO_UNIFIED_EXEC_PROBE, (runtime_ / "tarvo-shell-runtime").string(), "logon-1056"});
  const auto again = system_->run(args, environment({"SBX_DEBUG=1"}));
  EXPECT_EQ(again.status, 0) << again.error;
  EXPECT_EQ(again.output, "again\n");
  EXPECT_EQ(count_of(again.error, "sandbox user login failed"), 0u) << again.error;
  struct stat after_stat {};
  ASSERT_EQ(::stat(users.c_str(), &after_stat), 0);
  EXPECT_EQ(after_stat.st_ino, before_stat.st_ino);
  EXPECT_EQ(testing::read_file(users), before);
}

TEST_F(SandboxedRunner, CtrlCEndsTheCommandAndASecondOneEndsTheRunner) {
  {
    auto started = system_->start(argv({"/bin/sleep", "100"}), environment());
    ASSERT_TRUE(testing::wait_until([&] { return sleepers().size() == 1; }));
    ASSERT_EQ(::kill(started.pid, SIGINT), 0);
    const auto ended = testing::PrivateSystem::finish(started);
    EXPECT_EQ(ended.status, 1) << ended.error;
    EXPECT_TRUE(testing::wait_until([&] { return sleepers().empty(); }));
  }
  {
    auto started = system_->start(argv({"/bin/sleep", "100"}), environment());
    ASSERT_TRUE(testing::wait_until([&] { return sleepers().size() == 1; }));
    // The command runner held still, so the runner keeps waiting for the
    // exit code after the first Ctrl+C.
    // The command runner itself, not the command's first process nor bwrap,
    // whose command lines name the same program.
    const auto command_runners = processes_where([&](const std::string& line) {
      return line.find("tarvo-command-runner") != std::string::npos && line.find(home_.string()) != std::string::npos &&
             line.find("--pipe-in=") != std::string::npos;
    });
    ASSERT_EQ(command_runners.size(), 1u);
    ASSERT_EQ(::kill(command_runners[0], SIGSTOP), 0);
    ASSERT_TRUE(testing::wait_until([&] { return testing::process_stopped(command_runners[0]); }));
    ASSERT_EQ(::kill(started.pid, SIGINT), 0);
    ASSERT_TRUE(testing::wait_until([&] { return !interrupt_blocked(started.pid); }));
    ASSERT_EQ(::kill(started.pid, SIGINT), 0);
    const auto ended = testing::PrivateSystem::finish(started);
    EXPECT_EQ(ended.status, 128 + SIGINT);
    ::kill(command_runners[0], SIGCONT);
    EXPECT_TRUE(testing::wait_until([&] { return sleepers().empty(); }));
  }
}

// As an ordinary user: the modelled accounts, and the command under the
// caller's own uid.
TEST(UnelevatedRunner, RelaysTheStreamsAndRunsAsTheCaller) {
  const bool root = ::geteuid() == 0;
  const testing::TempDir base;
  testing::UnprivilegedFolders folders;
  ASSERT_TRUE(testing::make_unprivileged_folders(base.path(), folders));
  const fs::path runtime = base / "ShellRuntime", &user = folders.user, &home = folders.home, &work = folders.work;
  place_shell_runtime(runtime);
  const std::vector<std::string> env{"PATH=/usr/bin:/bin", "HOME=" + user.string(), "XDG_RUNTIME_DIR=" + user.string(),
                                     "USER=nobody"};
  const auto command_line = [&](const std::vector<std::string>& words) {
    return testing::runner_command_line((runtime / "tarvo-shell-runtime").string(), {.home = home, .work = work},
                                        words);
  };
  const auto command = [&](const std::vector<std::string>& words, const std::string& input) {
    return testing::run_program(testing::as_unprivileged(command_line(words)), env, input);
  };
  // The first command provisions the modelled accounts.
  ASSERT_EQ(command({"/bin/true"}, "").status, 0);
  const auto relayed = command({"/bin/sh", "-c", "cat; echo err >&2; exit 7"}, "hello\n");
  EXPECT_EQ(relayed.output, "hello\n");
  EXPECT_EQ(relayed.error, "err\n");
  EXPECT_EQ(relayed.status, 7);
  const auto caller = command({"/usr/bin/id", "-u"}, "");
  EXPECT_EQ(caller.output, std::to_string(root ? 65534 : ::geteuid()) + "\n") << caller.error;
  // Standard input already at its end: the command sees it at once.
  const auto ended = command({"/bin/sh", "-c", "cat; echo after"}, "");
  EXPECT_EQ(ended.output, "after\n");
  EXPECT_EQ(ended.status, 0);

  // The reader of the runner's standard output went away: that forwarder
  // says so and stops, standard error is still relayed, and the exit code
  // still comes back.
  testing::ChildProcess runner(
      testing::as_unprivileged(command_line({"/bin/sh", "-c", "echo out; echo err >&2; exit 3"})),
      testing::ChildOptions{env, true});
  ::close(runner.take_output());
  runner.close_input();
  const auto errors = runner.read_error_to_end();
  const auto status = runner.wait();
  ASSERT_TRUE(errors && status);
  // The two lines come from the two forwarders' threads, in either order.
  EXPECT_TRUE(*errors == "shell sandbox output forwarder failed to write: Broken pipe\nerr\n" ||
              *errors == "err\nshell sandbox output forwarder failed to write: Broken pipe\n")
      << *errors;
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 3) << *status;
}

// The restricted level, which the runner's command line never selects,
// through the unified exec's test entry: the command runs as the caller
// (never as root), and what only the elevated level enforces is refused.
TEST(RestrictedLevel, RunsThroughTheUnifiedExec) {
  const bool root = ::geteuid() == 0;
  const testing::TempDir base;
  testing::UnprivilegedFolders folders;
  ASSERT_TRUE(testing::make_unprivileged_folders(base.path(), folders));
  const fs::path &user = folders.user, &home = folders.home, &work = folders.work;
  // Both programs where the account the probe runs as reaches them.
  const fs::path programs = base.path() / "programs";
  testing::place_shell_runtime(TARVO_SHELL_RUNTIME_DIR, programs);
  const fs::path unified_exec_probe = testing::place_program(TARVO_UNIFIED_EXEC_PROBE, programs);
  const auto probe = [&](const std::string& profile, std::vector<std::string> words, const std::string& input) {
    std::vector<std::string> args = {unified_exec_probe.string(), (programs / "tarvo-shell-runtime").string(),
                                     "plain"};
    const auto options =
        testing::runner_options({.home = home, .work = work, .profile = profile, .level = "restricted-token"});
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), words.begin(), words.end());
    return testing::run_program(testing::as_unprivileged(args), {"PATH=/usr/bin:/bin", "HOME=" + user.string()}, input);
  };
  const std::string writable(testing::kWorkFolderProfile);
  const auto ran = probe(writable, {"/bin/sh", "-c", "read line; echo \"got $line\"; id -u; exit 4"}, "hi\n");
  EXPECT_EQ(ran.output, "got hi\n" + std::to_string(root ? 65534 : ::geteuid()) + "\n") << ran.error;
  EXPECT_EQ(ran.status, 4);

  const std::string denied =
      R"({"type":"managed","file_system":{"type":"restricted","entries":[{"path":{"type":"special","value":{"kind":"root"}},"access":"read"},{"path":{"type":"path","path":")" +
      (work / "secret").string() + R"("},"access":"deny"}]},"network":"restricted"})";
  const auto refused = probe(denied, {"/bin/true"}, "");
  EXPECT_EQ(refused.error,
            "shell sandbox failed: Restricted read-only access requires the elevated shell sandbox backend\n");
  EXPECT_EQ(refused.status, 1);
}

}  // namespace
}  // namespace tarvo::shell_runtime

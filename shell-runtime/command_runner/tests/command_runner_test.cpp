// The command runner driven from the runner's side: its sockets, the spawn
// request, the frames, and what the confined command can and cannot do.
// It runs as an unprivileged account of this machine, and as the offline
// sandbox account inside a private system.

#include "common/crypto/sha256.hpp"
#include "common/json/json_tree.hpp"
#include "common/text/base64.hpp"
#include "platform/confinement/landlock.hpp"
#include "platform/confinement/user_mode_network.hpp"
#include "platform/unix_socket.hpp"
#include "protocol/permission_profile_reader.hpp"
#include "shell-runtime/command_runner/command_runner.hpp"
#include "shell-runtime/command_runner/sandbox_init.hpp"
#include "shell-runtime/command_runner/spawn_view.hpp"
#include "shell-runtime/command_runner/tests/runner_side.hpp"
#include "shell-runtime/records/runner_message_codec.hpp"
#include "shell-runtime/runner_io/runner_frames.hpp"
#include "shell-runtime/runner_io/runner_pipes.hpp"
#include "shell-runtime/runner_io/runner_result.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/file_text.hpp"
#include "tests/support/http_stand_in.hpp"
#include "tests/support/private_system.hpp"
#include "tests/support/process_scan.hpp"
#include "tests/support/shell_runtime_folder.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wait.hpp"
#include "tests/support/xvfb.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

namespace tarvo::shell_runtime {

using protocol::DisabledProfile;
using protocol::FileSystemAccess;
using protocol::ManagedProfile;
using protocol::TaggedPermissionProfile;
using protocol::read_permission_profile;
namespace {

namespace fs = std::filesystem;
using platform::OwnedFd;
using runner_test::Outcome;
using runner_test::RunnerSide;

constexpr const char* kOffline = "TarvoShellOffline";
constexpr const char* kSandboxGroup = "tarvo-sandbox";
constexpr uid_t kNobody = 65534;

void write_file(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string digest(const fs::path& path) { return common::sha256_hex(testing::read_file(path)); }

enum class Road { kUnelevated, kPrivateSystem };

std::string road_name(const ::testing::TestParamInfo<Road>& info) {
  return info.param == Road::kUnelevated ? "Unelevated" : "OfflineAccount";
}

class CommandRunner : public ::testing::TestWithParam<Road> {
 protected:
  void SetUp() override {
    if (GetParam() == Road::kPrivateSystem) {
      if (auto reason = testing::PrivateSystem::unavailable_reason()) GTEST_SKIP() << *reason;
      system_ = std::make_unique<testing::PrivateSystem>();
      ASSERT_TRUE(system_->ready());
      ASSERT_EQ(run_inside({"/usr/sbin/groupadd", "--system", kSandboxGroup}).status, 0);
      auto made = run_inside({"/usr/sbin/useradd", "--system", "--no-create-home", "--gid", kSandboxGroup, "--shell",
                              "/usr/sbin/nologin", kOffline});
      ASSERT_EQ(made.status, 0) << made.error;
      auto id = run_inside({"/usr/bin/id", "-u", kOffline});
      uid_ = static_cast<uid_t>(std::stoul(id.output));
    } else {
      uid_ = ::geteuid() == 0 ? kNobody : ::geteuid();
    }
    if (::geteuid() != 0 && GetParam() == Road::kUnelevated) {
      GTEST_SKIP() << "the command runner refuses to run as root, and a test that is not root cannot start it as "
                      "another account";
    }
    ::chmod(base_.path().c_str(), 0755);
    for (const auto& folder : {home_, work_ / ".git", outside_, user_home_ / ".ssh", sandbox_home_}) {
      fs::create_directories(folder);
    }
    write_file(work_ / ".git" / "config", "[core]\n");
    write_file(work_ / "secret.txt", "the secret\n");
    write_file(work_ / "notes.env", "TOKEN=hidden\n");
    write_file(outside_ / "file", "outside\n");
    write_file(user_home_ / ".ssh" / "id_test", "private key\n");
    for (const auto& root : {base_.path(), outside_}) {
      ::chmod(root.c_str(), 0755);
      for (const auto& path : fs::recursive_directory_iterator(root)) {
        ::chmod(path.path().c_str(), path.is_directory() ? 0777 : 0666);
      }
    }
    ::chmod(home_.c_str(), 0755);
    ::chmod(user_home_.c_str(), 0755);
    program_ = testing::place_program(TARVO_COMMAND_RUNNER, base_.path() / "runner");
  }

  testing::PrivateRun run_inside(const std::vector<std::string>& argv) const {
    return system_->run(argv, {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"});
  }

  SpawnRequest request(std::vector<std::string> command, bool online = false) const {
    const std::string profile = R"({"type":"managed","file_system":{"type":"restricted","entries":[)"
                                R"({"path":{"type":"special","value":{"kind":"root"}},"access":"read"},)"
                                R"({"path":{"type":"path","path":")" +
                                work_.string() +
                                R"("},"access":"write"},)"
                                R"({"path":{"type":"path","path":")" +
                                (work_ / "secret.txt").string() +
                                R"("},"access":"deny"},)"
                                R"({"path":{"type":"glob_pattern","pattern":"**/*.env"},"access":"deny"}]},)"
                                R"("network":")" +
                                (online ? "enabled" : "restricted") + R"("})";
    SpawnRequest spawn;
    spawn.command = std::move(command);
    spawn.cwd = work_;
    spawn.env = {{"PATH", "/usr/bin:/bin"},
                 {"HOME", sandbox_home_.string()},
                 {"DISPLAY", ":0"},
                 {"XAUTHORITY", (user_home_ / ".Xauthority").string()},
                 {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/0/bus"},
                 {"SSH_AUTH_SOCK", "/tmp/agent"}};
    auto tree = common::parse_json_tree(profile);
    EXPECT_TRUE(tree);
    auto read = read_permission_profile(*tree);
    EXPECT_TRUE(read) << read.error().message();
    spawn.permission_profile = *read;
    spawn.workspace_roots = {*platform::AbsolutePathBuf::from_absolute(work_)};
    spawn.parvi_home = home_;
    spawn.real_parvi_home = home_;
    return spawn;
  }

  // Starts the command runner for `spawn` and returns the runner's side
  // after the handshake, or the handshake's error.
  std::unique_ptr<RunnerSide> start(const SpawnRequest& spawn, std::string& failure, std::size_t capacity = 256) {
    auto sockets = create_runner_sockets(uid_);
    EXPECT_TRUE(sockets) << sockets.error();
    if (!sockets) return nullptr;
    auto side = std::make_unique<RunnerSide>(std::move(*sockets));
    const std::vector<std::string> runner = {program_.string(), "--pipe-in=" + side->sockets().request_path.string(),
                                             "--pipe-out=" + side->sockets().reply_path.string()};
    const std::vector<std::string> environment = {"PATH=/usr/bin:/bin", "HOME=" + user_home_.string()};
    pid_t pid = -1;
    if (started_.pid > 0) testing::PrivateSystem::finish(started_);
    runner_pid_ = -1;
    if (system_) {
      std::vector<std::string> argv = {"/usr/bin/setpriv", "--reuid",     kOffline,
                                       "--regid",          kSandboxGroup, "--init-groups"};
      argv.insert(argv.end(), runner.begin(), runner.end());
      started_ = system_->start(argv, environment);
      pid = started_.pid;
    } else {
      std::vector<std::string> argv = launch_prefix_;
      argv.insert(argv.end(), {"/usr/bin/setpriv", "--reuid", std::to_string(uid_), "--regid", std::to_string(uid_),
                               "--clear-groups"});
      argv.insert(argv.end(), runner.begin(), runner.end());
      std::vector<std::string> with_extra = environment;
      with_extra.insert(with_extra.end(), extra_environment_.begin(), extra_environment_.end());
      child_ = std::make_unique<testing::ChildProcess>(argv, testing::ChildOptions{with_extra, true});
      pid = child_->pid();
    }
    runner_pid_ = pid;
    if (auto error = side->handshake(pid, spawn, capacity, connected_)) {
      failure = *error;
      return nullptr;
    }
    return side;
  }

  Outcome run(const SpawnRequest& spawn) {
    std::string failure;
    auto side = start(spawn, failure);
    if (!side) {
      Outcome refused;
      refused.error_reply = failure;
      return refused;
    }
    return side->finish();
  }

  static fs::path outside_folder() {
    // Not in a temporary folder: /tmp and /var/tmp are the command's own.
    const std::filesystem::path made = testing::folder_in_sight("tarvo-outside");
    EXPECT_FALSE(made.empty());
    return made;
  }

  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(outside_, ignored);
    if (started_.pid > 0) testing::PrivateSystem::finish(started_);
    child_.reset();
    system_.reset();
  }

  // The program started as the command runner (the build's, placed where
  // the account reaches it), and what runs once it has connected, before
  // it gets its request.
  fs::path program_;
  std::function<void()> connected_;
  // What the unelevated runner is started through, and the variables it
  // gets besides the usual ones.
  std::vector<std::string> launch_prefix_;
  std::vector<std::string> extra_environment_;
  testing::TempDir base_;
  fs::path home_ = base_.path() / "parvi";
  fs::path work_ = base_.path() / "work";
  // Outside the private /tmp every command gets, so that it is there to be
  // refused.
  fs::path outside_ = outside_folder();
  fs::path user_home_ = base_.path() / "user";
  fs::path sandbox_home_ = base_.path() / "sandbox-home";
  uid_t uid_ = kNobody;
  // The command runner start() started last (setpriv and nsenter keep the
  // pid they are started with).
  pid_t runner_pid_ = -1;
  std::unique_ptr<testing::PrivateSystem> system_;
  testing::PrivateSystem::Started started_;
  std::unique_ptr<testing::ChildProcess> child_;
};

TEST_P(CommandRunner, TheCommandSeesTheViewOfItsProfile) {
  struct Case {
    std::string script;
    std::vector<std::string> any_of;  // one of these in the error stream; empty: the command succeeds
    fs::path unchanged;               // a file whose bytes must stay as they were
    std::string never_shown;          // a text that must not reach any stream
  };
  const Case cases[] = {
      {"cat /etc/shadow", {"Permission denied"}, "/etc/shadow", ""},
      {"echo changed > " + (outside_ / "file").string(),
       {"Read-only file system", "Permission denied"},
       outside_ / "file",
       ""},
      {"echo x > /etc/tarvo-sandbox-probe", {"Read-only file system", "Permission denied"}, {}, ""},
      {"echo made > " + (work_ / "made").string() + " && cat " + (work_ / "made").string(), {}, {}, ""},
      {"echo changed >> " + (work_ / ".git" / "config").string(),
       {"Read-only file system"},
       work_ / ".git" / "config",
       ""},
      // Missing before the command and made by it: gone once it ends, and
      // the command told so.
      {"mkdir -p " + (work_ / ".parvi").string() + " && touch " + (work_ / ".parvi" / "config.toml").string(),
       {"removed " + (work_ / ".parvi").string()},
       {},
       ""},
      {"cat " + (work_ / "secret.txt").string(),
       {"Permission denied", "No such file or directory"},
       work_ / "secret.txt",
       "the secret"},
      {"cat " + (work_ / "notes.env").string(),
       {"Permission denied", "No such file or directory"},
       work_ / "notes.env",
       "TOKEN=hidden"},
      {"cat \"$HOME/.ssh/id_test\"", {"No such file or directory"}, {}, "private key"},
      {"ls " + home_.string() + "/.sandbox", {"No such file or directory"}, {}, "parvi-runner-"},
  };
  for (const auto& c : cases) {
    const std::string before = c.unchanged.empty() ? "" : digest(c.unchanged);
    const Outcome outcome = run(request({"/bin/sh", "-c", c.script}));
    ASSERT_EQ(outcome.error_reply, "") << c.script;
    if (c.any_of.empty()) {
      EXPECT_EQ(outcome.exit_code, 0) << c.script << ": " << outcome.errors;
    } else {
      EXPECT_NE(outcome.exit_code, 0) << c.script;
      const bool named = std::any_of(c.any_of.begin(), c.any_of.end(), [&](const std::string& text) {
        return outcome.errors.find(text) != std::string::npos;
      });
      EXPECT_TRUE(named) << c.script << ": " << outcome.errors;
    }
    if (!c.unchanged.empty()) {
      EXPECT_EQ(digest(c.unchanged), before) << c.script;
    }
    if (!c.never_shown.empty()) {
      EXPECT_EQ(outcome.output.find(c.never_shown), std::string::npos) << c.script;
      EXPECT_EQ(outcome.errors.find(c.never_shown), std::string::npos) << c.script;
    }
  }
  EXPECT_EQ(testing::read_file(work_ / "made"), "made\n");
  EXPECT_FALSE(fs::exists("/etc/tarvo-sandbox-probe"));
  EXPECT_FALSE(fs::exists(work_ / ".parvi"));
}

// A working folder in the shared /tmp outside every grant, which the
// command's own /tmp hides: the runner refuses it by name and starts
// nothing, rather than a command that ends with exit 1 and no word of why.
TEST_P(CommandRunner, AWorkingFolderTheSandboxHidesIsRefusedByName) {
  const fs::path hidden = base_.path() / "elsewhere";
  fs::create_directories(hidden);
  ::chmod(hidden.c_str(), 0777);
  SpawnRequest spawn = request({"/bin/true"});
  spawn.cwd = hidden;
  const Outcome outcome = run(spawn);
  EXPECT_NE(outcome.error_reply.find("the working folder " + hidden.string() + " is out of the sandbox's sight"),
            std::string::npos)
      << outcome.error_reply;
}

TEST_P(CommandRunner, DisplayAndSessionVariablesNeverReachTheCommand) {
  const Outcome outcome = run(request({"/usr/bin/env"}));
  ASSERT_EQ(outcome.error_reply, "");
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_NE(outcome.output.find("PATH=/usr/bin:/bin\n"), std::string::npos) << outcome.output;
  for (const char* name :
       {"DISPLAY=", "XAUTHORITY=", "DBUS_SESSION_BUS_ADDRESS=", "SSH_AUTH_SOCK=", "XDG_RUNTIME_DIR="}) {
    EXPECT_EQ(outcome.output.find(name), std::string::npos) << name;
  }
}

// Many writable roots, in the private /tmp and outside it, each laid by the
// sandbox's first process from its stage: seen from inside, every root takes
// a new file, what lies beside them is out of reach, the stage is gone from
// the mount table, no capability is left in any set, and neither a root's
// mount nor the rules against new namespaces can be undone.
TEST_P(CommandRunner, ManyWritableRootsAreLaidWithNothingLeftToUndoThem) {
  constexpr int kRoots = 40;
  std::vector<fs::path> roots;
  for (int i = 0; i < kRoots; ++i) roots.push_back((i % 2 == 0 ? base_.path() : outside_) / "roots" / std::to_string(i));
  for (const auto& folder : {base_.path() / "roots", outside_ / "roots", base_.path() / "beside", outside_ / "beside"}) {
    fs::create_directories(folder);
    ::chmod(folder.c_str(), 0777);
  }
  for (const auto& root : roots) {
    fs::create_directories(root);
    ::chmod(root.c_str(), 0777);
  }
  write_file(base_.path() / "beside" / "file", "beside\n");
  write_file(outside_ / "beside" / "file", "beside\n");
  SpawnRequest spawn = request({});
  auto* managed = std::get_if<ManagedProfile>(&spawn.permission_profile);
  ASSERT_NE(managed, nullptr);
  for (const auto& root : roots) {
    managed->file_system.entries.push_back({platform::path_uri_from_path(root), FileSystemAccess::kWrite, std::nullopt});
  }
  std::string into_each;
  for (const auto& root : roots) into_each += "echo made > " + root.string() + "/made && ";
  const std::string umount = "/usr/bin/python3 -c 'import ctypes,os,sys; libc=ctypes.CDLL(None,use_errno=True); "
                             "r=libc.umount2(sys.argv[1].encode(),2); print(r, os.strerror(ctypes.get_errno()))' ";
  struct Case {
    std::string script;
    std::string output;  // the whole of the standard output, when the command succeeds
    bool succeeds;
  };
  const Case cases[] = {
      {into_each + "echo all", "all\n", true},
      {"cat " + (base_.path() / "beside" / "file").string(), "", false},
      {"echo changed > " + (outside_ / "beside" / "file").string(), "", false},
      {"touch " + (outside_ / "roots" / "new").string(), "", false},
      {"ls -A /tmp | grep -c '^\\.'; grep -c -e '\\.stage-' -e ' /tmp/\\.' /proc/self/mountinfo", "0\n0\n", false},
      {"grep -E '^Cap(Inh|Prm|Eff|Bnd|Amb)|^NoNewPrivs' /proc/self/status | tr -s '\\t' ' '",
       "CapInh: 0000000000000000\nCapPrm: 0000000000000000\nCapEff: 0000000000000000\n"
       "CapBnd: 0000000000000000\nCapAmb: 0000000000000000\nNoNewPrivs: 1\n",
       true},
      {umount + roots.front().string() + " && " + umount + roots.back().string(),
       "-1 Operation not permitted\n-1 Operation not permitted\n", true},
      {"/usr/bin/unshare --user --map-current-user /bin/true", "", false},
      {"ls /proc/self/fd | wc -l", "4\n", true},
  };
  for (const auto& c : cases) {
    spawn.command = {"/bin/sh", "-c", c.script};
    const Outcome outcome = run(spawn);
    ASSERT_EQ(outcome.error_reply, "") << c.script;
    EXPECT_EQ(outcome.exit_code == 0, c.succeeds) << c.script << ": " << outcome.output << outcome.errors;
    if (c.succeeds || !c.output.empty()) {
      EXPECT_EQ(outcome.output, c.output) << c.script << ": " << outcome.errors;
    }
  }
  for (const auto& root : roots) EXPECT_EQ(testing::read_file(root / "made"), "made\n") << root;
  EXPECT_EQ(testing::read_file(outside_ / "beside" / "file"), "beside\n");
  EXPECT_FALSE(fs::exists(outside_ / "roots" / "new"));
}

// Every process of the test's command, under any account: the command's
// environment names the test's folder `base` (its HOME is there), so the
// same sleeps of a test running beside this one are not counted.
std::vector<pid_t> sleepers(const fs::path& base) {
  std::vector<pid_t> found;
  for (const char* left : {"300", "301", "302", "303"}) {
    for (const int pid : testing::processes_with_environment(testing::command_line_of({"sleep", left}),
                                                             base.string() + "/")) {
      found.push_back(pid);
    }
  }
  return found;
}

TEST_P(CommandRunner, EveryDescendantEndsWithTheCommand) {
  const std::vector<std::string> command = {
      "/bin/sh", "-c",
      "sleep 300 & setsid sleep 301 & nohup sleep 302 & (trap \"\" TERM HUP; sleep 303) & echo started; wait"};
  enum class End { kTimeLimit, kTerminate, kRunnerGone };
  for (const End end : {End::kTimeLimit, End::kTerminate, End::kRunnerGone}) {
    SpawnRequest spawn = request(command);
    if (end == End::kTimeLimit) spawn.timeout_ms = 1000;
    std::string failure;
    auto side = start(spawn, failure);
    ASSERT_TRUE(side) << failure;
    // Within its time limit the command may not get as far as all four.
    if (end != End::kTimeLimit) {
      ASSERT_TRUE(testing::wait_until([&] { return sleepers(base_.path()).size() == 4; }));
    }
    if (end == End::kTerminate) {
      side->send(Terminate{});
    }
    if (end == End::kRunnerGone) side->close_requests();
    const Outcome outcome = side->finish();
    EXPECT_EQ(outcome.exit_code, 1) << static_cast<int>(end);
    EXPECT_EQ(outcome.output, "started\n");
    EXPECT_EQ(outcome.timed_out, end == End::kTimeLimit);
    if (end == End::kTimeLimit) {
      std::cout << "ended after its 1000 ms limit at " << outcome.elapsed.count() << " ms\n";
    }
    EXPECT_TRUE(testing::wait_until([&] { return sleepers(base_.path()).empty(); })) << sleepers(base_.path()).size();
  }
}

TEST_P(CommandRunner, AnExitBySignalIsOneHundredTwentyEightAndTheSignal) {
  struct Case {
    std::string script;
    std::int32_t exit_code;
  };
  for (const Case& c : {Case{"exit 3", 3}, Case{"kill -9 $$", 137}, Case{"kill -15 $$", 143}}) {
    const Outcome outcome = run(request({"/bin/sh", "-c", c.script}));
    EXPECT_EQ(outcome.exit_code, c.exit_code) << c.script;
    EXPECT_FALSE(outcome.timed_out);
  }
}

TEST_P(CommandRunner, StandardInputReachesTheCommandUntilItIsClosed) {
  for (const bool stdin_open : {true, false}) {
    SpawnRequest spawn = request({"/bin/cat"});
    spawn.stdin_open = stdin_open;
    std::string failure;
    auto side = start(spawn, failure);
    ASSERT_TRUE(side) << failure;
    if (stdin_open) {
      side->send(StdinPayload{common::base64_encode(std::string_view("one\n"))});
      side->send(StdinPayload{common::base64_encode(std::string_view("two\n"))});
      side->send(CloseStdin{});
    }
    const Outcome outcome = side->finish();
    EXPECT_EQ(outcome.output, stdin_open ? "one\ntwo\n" : "");
    EXPECT_EQ(outcome.exit_code, 0) << outcome.errors;
  }
}

// A session that lives on across exchanges is looked over after each of
// them: a repository it made in a folder no watch is on goes at the next
// exchange, not only at its end.
TEST_P(CommandRunner, ALongRunningSessionIsLookedOverAfterEachExchange) {
  // A root with objects and refs and a HEAD that names nothing, which the
  // runner may write and pass but not read, so that no watch can be placed
  // on it: written in place, HEAD makes it a repository, which the look
  // after the next exchange finds.
  const fs::path existing = work_;
  fs::create_directories(existing / "objects");
  fs::create_directories(existing / "refs");
  write_file(existing / "HEAD", "nothing\n");
  for (const fs::path& path : {existing / "objects", existing / "refs"}) ::chmod(path.c_str(), 0777);
  ::chmod((existing / "HEAD").c_str(), 0666);
  ASSERT_EQ(::chmod(existing.c_str(), 0333), 0);
  SpawnRequest spawn = request({"/bin/sh", "-c", "echo 'ref: refs/heads/main' > HEAD && echo made; read first; sleep 600"});
  spawn.stdin_open = true;
  spawn.timeout_ms = 30'000;
  std::string failure;
  auto side = start(spawn, failure);
  ASSERT_TRUE(side) << failure;
  std::string seen;
  while (seen.find("made") == std::string::npos) {
    auto chunk = side->output().recv();
    ASSERT_TRUE(chunk) << seen;
    seen.append(chunk->begin(), chunk->end());
  }
  EXPECT_TRUE(fs::exists(existing / "HEAD"));
  side->send(StdinPayload{common::base64_encode(std::string_view("more\n"))});
  const Outcome outcome = side->finish();
  ::chmod(existing.c_str(), 0777);
  EXPECT_NE(outcome.errors.find(existing.string() + " cannot be watched"), std::string::npos) << outcome.errors;
  EXPECT_FALSE(outcome.timed_out);
  EXPECT_NE(outcome.exit_code, 0);
  EXPECT_NE(outcome.errors.find("ended the command and removed " + (existing / "HEAD").string()), std::string::npos)
      << outcome.errors;
  EXPECT_FALSE(fs::exists(fs::symlink_status(existing / "HEAD")));
  // The folders that were there before stay: the HEAD alone made the change.
  EXPECT_TRUE(fs::is_directory(existing / "objects"));
}

// Killed at once after its spawn_ready, the command runner goes while bwrap
// may still be making the sandbox, before it has armed its child's death
// signal (it does so just before the first process's exec): the sandbox
// does not go on to run the command without it.
TEST_P(CommandRunner, ACommandRunnerKilledAsItsCommandStartsLeavesNothingRunning) {
  std::string failure;
  auto side = start(request({"/bin/sh", "-c", "sleep 300"}), failure);
  ASSERT_TRUE(side) << failure;
  ASSERT_GT(side->sandbox_pid(), 0);
  ASSERT_EQ(::kill(runner_pid_, SIGKILL), 0);
  const std::string sandbox = "/proc/" + std::to_string(side->sandbox_pid());
  const auto ended = [&] {
    const std::string stat = testing::read_proc_text(sandbox + "/stat");
    const auto close = stat.rfind(')');
    return close == std::string::npos || (close + 2 < stat.size() && stat[close + 2] == 'Z');
  };
  EXPECT_TRUE(testing::wait_until(ended, std::chrono::seconds(10))) << testing::read_proc_text(sandbox + "/cmdline");
  EXPECT_TRUE(sleepers(base_.path()).empty());
  // Whatever was left ends with the namespace's first process.
  if (!ended()) ::kill(side->sandbox_pid(), SIGKILL);
  side->close_requests();
  (void)side->finish();
}

TEST_P(CommandRunner, TheRunnerGoingAwayEndsACommandThatTakesNoInput) {
  SpawnRequest spawn = request({"/bin/sh", "-c", "sleep 300"});
  spawn.stdin_open = true;
  std::string failure;
  auto side = start(spawn, failure);
  ASSERT_TRUE(side) << failure;
  // More input than the command's pipe and the command runner's queue hold
  // (about 140 frames of 8 KiB), all of it taken by the socket, so that the
  // command runner's reader of "-in" is left waiting behind it.
  const int requests = side->requests();
  const int buffer = 8 << 20;
  if (::setsockopt(requests, SOL_SOCKET, SO_SNDBUFFORCE, &buffer, sizeof buffer) != 0) {
    ASSERT_EQ(::setsockopt(requests, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer), 0);
  }
  std::atomic<int> written{0};
  std::thread flood([&] {
    const std::string chunk = common::base64_encode(std::string(8192, 'x'));
    for (int i = 0; i < 400; ++i) {
      if (!serialize_framed_message(requests, framed(StdinPayload{chunk}))) return;
      ++written;
    }
  });
  const bool flooded = testing::wait_until([&] { return written == 400; });
  // The socket takes the flood at once, maybe before the sandbox has started
  // the command.
  const bool running = testing::wait_until([&] { return sleepers(base_.path()).size() == 1u; });
  side->close_requests();
  flood.join();
  ASSERT_TRUE(flooded);
  ASSERT_TRUE(running) << "the command runs";
  const Outcome outcome = side->finish();
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_TRUE(testing::wait_until([&] { return sleepers(base_.path()).empty(); }));
}

TEST_P(CommandRunner, ATerminalHasItsSizeAndTakesResizes) {
  SpawnRequest spawn = request({"/bin/sh", "-c", "stty size; read line; stty size"});
  spawn.tty = true;
  spawn.stdin_open = true;
  std::string failure;
  auto side = start(spawn, failure);
  ASSERT_TRUE(side) << failure;
  std::string seen;
  while (seen.find("24 80") == std::string::npos) {
    auto chunk = side->output().recv();
    ASSERT_TRUE(chunk) << seen;
    seen.append(chunk->begin(), chunk->end());
  }
  side->send(ResizePayload{30, 120});
  side->send(StdinPayload{common::base64_encode(std::string_view("go\n"))});
  const Outcome outcome = side->finish();
  seen += outcome.output;
  EXPECT_NE(seen.find("30 120"), std::string::npos) << seen;
  EXPECT_EQ(outcome.exit_code, 0);
}

TEST_P(CommandRunner, ASlowReaderGetsEveryByteInOrder) {
  constexpr std::size_t kTotal = 64u << 20;
  const std::string pattern = "0123456789abcdef\n";
  std::string failure;
  auto side = start(request({"/bin/sh", "-c", "yes 0123456789abcdef | head -c " + std::to_string(kTotal)}), failure, 4);
  ASSERT_TRUE(side) << failure;
  std::size_t at = 0;
  std::size_t next_pause = 1u << 20;
  bool in_order = true;
  while (auto chunk = side->output().recv()) {
    for (const auto byte : *chunk) {
      in_order = in_order && byte == static_cast<std::uint8_t>(pattern[at % pattern.size()]);
      ++at;
    }
    // The reader takes 1 MiB per 50 ms, far slower than the command writes.
    if (at >= next_pause) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      next_pause += 1u << 20;
    }
  }
  const Outcome outcome = side->finish();
  EXPECT_EQ(at, kTotal);
  EXPECT_TRUE(in_order);
  EXPECT_EQ(outcome.exit_code, 0);
}

// A runaway command meets its bounds: a full /tmp refuses further bytes, so
// does a file at its size limit, a command starting processes without end
// stops at its limit and is ended at its time limit with a text that says
// why, and nothing inside can trace or read the namespace's first process.
TEST_P(CommandRunner, ARunawayCommandEndsAtItsBounds) {
  struct Case {
    std::string script;
    std::optional<std::uint64_t> timeout_ms;
    bool timed_out;
    std::string in_errors;
    std::string output;
    // The bound named in the runner's own words, so that the program's
    // message does not read as the user's disk.
    std::string told = "";
  };
  const Case cases[] = {
      {"head -c " + std::to_string(kSandboxTmpBytes + (64u << 20)) + " /dev/zero > /tmp/fill", 120000, false,
       "No space left on device", "", "tarvo: /tmp is full: the sandbox's 1 GiB limit for temporary files\n"},
      {"while :; do sleep 300 & done", 60000, false, "Cannot fork", ""},
      // No file grows past its limit, and a write past a limit is refused
      // in words rather than ending the writer.
      {"ulimit -f", 60000, false, "", std::to_string(kSandboxFileBytes / 512) + "\n"},
      {"ulimit -f 1; head -c 4096 /dev/zero > /tmp/past; echo lived", 60000, false, "File too large", "lived\n",
       "tarvo: a write past a file's size limit is refused with \"File too large\": the sandbox allows 4 GiB a file\n"},
      // Started processes without end and kept trying.
      {"python3 -c 'import os, time\nwhile True:\n try:\n  os.fork() or os.execv(\"/bin/sleep\", [\"sleep\", \"300\"])\n"
       " except OSError:\n  time.sleep(0.01)'",
       8000, true, "reached its limit of " + std::to_string(kSandboxProcessLimit) + " processes", ""},
      {"cat /proc/1/environ > /dev/null 2>&1 && echo read; "
       "python3 -c 'import ctypes; print(ctypes.CDLL(None).ptrace(16, 1, 0, 0))'",
       60000, false, "", "-1\n"},
  };
  for (const auto& c : cases) {
    SpawnRequest spawn = request({"/bin/sh", "-c", c.script});
    spawn.timeout_ms = c.timeout_ms;
    const Outcome outcome = run(spawn);
    ASSERT_EQ(outcome.error_reply, "") << c.script;
    EXPECT_EQ(outcome.timed_out, c.timed_out) << c.script << ": " << outcome.errors;
    if (!c.in_errors.empty()) {
      EXPECT_NE(outcome.errors.find(c.in_errors), std::string::npos) << outcome.errors;
    }
    if (!c.told.empty()) {
      EXPECT_NE(outcome.errors.find(c.told), std::string::npos) << outcome.errors;
    } else {
      EXPECT_EQ(outcome.errors.find("tarvo: "), std::string::npos) << outcome.errors;
    }
    EXPECT_EQ(outcome.output, c.output) << c.script;
    EXPECT_TRUE(testing::wait_until([&] { return sleepers(base_.path()).empty(); })) << c.script;
  }
}

// Launches started together each place the runner's copy, so the file a
// runner was started from can be replaced by an equal one before it makes
// the sandbox: the command still runs, with the copy now in place as its
// first process.
TEST_P(CommandRunner, ARunnerWhoseCopyWasReplacedAfterItStartedStillRunsTheCommand) {
  const fs::path folder = base_.path() / "bin";
  fs::create_directories(folder);
  ::chmod(folder.c_str(), 0755);
  const fs::path copy = folder / "tarvo-command-runner";
  const auto place = [&](const fs::path& target) {
    fs::copy_file(TARVO_COMMAND_RUNNER, target, fs::copy_options::overwrite_existing);
    ::chmod(target.c_str(), 0755);
  };
  place(copy);
  program_ = copy;
  connected_ = [&] {
    place(folder / "next");
    fs::rename(folder / "next", copy);
  };
  const Outcome outcome = run(request({"/bin/sh", "-c", "echo ok"}));
  ASSERT_EQ(outcome.error_reply, "");
  EXPECT_EQ(outcome.errors, "");
  EXPECT_EQ(outcome.output, "ok\n");
  EXPECT_EQ(outcome.exit_code, 0);
}

INSTANTIATE_TEST_SUITE_P(Roads, CommandRunner, ::testing::Values(Road::kUnelevated, Road::kPrivateSystem), road_name);

// The network and the display, on the unelevated road, whose network is the
// test's own.
class CommandRunnerNetwork : public CommandRunner {};

TEST_P(CommandRunnerNetwork, OfflineCommandsReachNoListenerAndNoCommandReachesTheDisplay) {
  // Online commands share the host's abstract sockets, which only a scoped
  // Landlock domain closes.
  if (platform::landlock_abi() < platform::kLandlockScopingAbi) {
    GTEST_SKIP() << "online commands need Landlock ABI 6 or later (this kernel has " << platform::landlock_abi() << ")";
  }
  OwnedFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener.fd(), 8), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(listener.fd(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string port = std::to_string(ntohs(address.sin_port));
  const std::string connect = "import socket,sys\ntry:\n socket.create_connection(('127.0.0.1'," + port +
                              "),timeout=10)\n print('connected')\nexcept OSError as e:\n print(type(e).__name__)\n";

  auto display = test::Xvfb::start(320, 240);
  ASSERT_TRUE(display) << display.error();
  for (const bool online : {false, true}) {
    const Outcome reached = run(request({"/usr/bin/python3", "-c", connect}, online));
    ASSERT_EQ(reached.error_reply, "");
    EXPECT_EQ(reached.output, online ? "connected\n" : "ConnectionRefusedError\n") << reached.errors;

    const Outcome shown =
        run(request({"/bin/sh", "-c", "DISPLAY=" + display->display() + " /usr/bin/xdpyinfo"}, online));
    EXPECT_NE(shown.exit_code, 0) << online;
    EXPECT_NE(shown.errors.find("unable to open display"), std::string::npos) << shown.errors;
  }
}

// Online commands on the namespace road, the road of kernels before
// Landlock ABI 6, forced here: the host's loopback listener answers through
// pasta's mapping of the gateway address, and an HTTPS stand-in on it
// through curl, only when online; no abstract socket of the host (the
// test's own, the X server's) is reached either way. The runner gets a
// /dev/net/tun of the usual mode in a mount namespace of its own, as a
// machine with udev has it.
TEST_P(CommandRunnerNetwork, OnTheNamespaceRoadTheHostIsReachedOnlyOnlineAndNoAbstractSocketEver) {
  const fs::path tun = base_ / "tun";
  fs::create_directories(tun);
  launch_prefix_ = {"/usr/bin/unshare", "--mount", "--", "/bin/sh", "-c",
                    "set -e; mount --make-rprivate /; mount -t tmpfs -o mode=0755 tarvo-test-tun \"$0\"; "
                    "mknod -m 0666 \"$0/tun\" c 10 200; mount --bind \"$0/tun\" /dev/net/tun; exec \"$@\"",
                    tun.string()};
  extra_environment_ = {std::string(platform::kForceNetworkNamespaceVariable) + "=1"};

  OwnedFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener.fd(), 8), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(listener.fd(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string port = std::to_string(ntohs(address.sin_port));

  const std::string abstract_name = "tarvo-test-abstract-" + std::to_string(::getpid()) + "-" + port;
  OwnedFd abstract(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un abstract_address{};
  abstract_address.sun_family = AF_UNIX;
  std::memcpy(abstract_address.sun_path + 1, abstract_name.data(), abstract_name.size());
  const auto abstract_length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + abstract_name.size());
  ASSERT_EQ(::bind(abstract.fd(), reinterpret_cast<sockaddr*>(&abstract_address), abstract_length), 0);
  ASSERT_EQ(::listen(abstract.fd(), 8), 0);

  auto service = testing::HttpStandIn::start();
  ASSERT_TRUE(service) << service.error();
  fs::copy_file((*service)->ca_file(), work_ / "ca.pem");
  ::chmod((work_ / "ca.pem").c_str(), 0644);
  auto display = test::Xvfb::start(320, 240);
  ASSERT_TRUE(display) << display.error();

  // The gateway from the namespace's own routes; none offline.
  const std::string probe =
      "import socket,subprocess,sys\n"
      "gw=None\n"
      "for line in open('/proc/net/route').read().splitlines()[1:]:\n"
      " f=line.split()\n"
      " if f[1]=='00000000': gw=socket.inet_ntoa(bytes.fromhex(f[2])[::-1])\n"
      "try:\n"
      " socket.create_connection((gw or '192.0.2.1'," + port + "),timeout=5)\n"
      " print('host')\n"
      "except OSError:\n"
      " print('no host')\n"
      "u=socket.socket(socket.AF_UNIX)\n"
      "try:\n"
      " u.connect('\\0" + abstract_name + "')\n"
      " print('abstract')\n"
      "except OSError:\n"
      " print('no abstract')\n"
      "code=subprocess.run(['/usr/bin/curl','-sS','-o','/dev/null','-w','%{http_code}','--max-time','10',"
      "'--cacert','" + (work_ / "ca.pem").string() + "','--resolve','localhost:" +
      std::to_string((*service)->port()) + ":'+(gw or '192.0.2.1'),'https://localhost:" +
      std::to_string((*service)->port()) + "/'],capture_output=True,text=True)\n"
      "print('https '+code.stdout if code.returncode==0 else 'no https')\n";
  for (const bool online : {false, true}) {
    const Outcome reached = run(request({"/usr/bin/python3", "-c", probe}, online));
    ASSERT_EQ(reached.error_reply, "") << online;
    EXPECT_EQ(reached.output, online ? "host\nno abstract\nhttps 200\n" : "no host\nno abstract\nno https\n")
        << reached.errors;
    const Outcome shown =
        run(request({"/bin/sh", "-c", "DISPLAY=" + display->display() + " /usr/bin/xdpyinfo"}, online));
    EXPECT_NE(shown.exit_code, 0) << online;
    EXPECT_NE(shown.errors.find("unable to open display"), std::string::npos) << shown.errors;
  }
}

// A resolver on the host's own loopback, as systemd-resolved (127.0.0.53)
// or a local dnsmasq is: a stand-in answers every A question with
// 192.0.2.53 at a loopback address of its own, which the runner's
// /etc/resolv.conf (in a mount namespace of its own) names. On the namespace
// road an online command resolves names through it; offline there is no
// resolver at all.
class LoopbackResolver {
 public:
  // None when port 53 of the address cannot be had (not root, or a resolver
  // of the machine holds every address).
  static std::unique_ptr<LoopbackResolver> start(const std::string& address) {
    OwnedFd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(53);
    if (::inet_pton(AF_INET, address.c_str(), &at.sin_addr) != 1) return nullptr;
    if (::bind(socket.fd(), reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) return nullptr;
    return std::unique_ptr<LoopbackResolver>(new LoopbackResolver(std::move(socket)));
  }
  ~LoopbackResolver() {
    stop_ = true;
    answering_.join();
  }
  int questions() const { return questions_; }

 private:
  explicit LoopbackResolver(OwnedFd socket) : socket_(std::move(socket)), answering_([this] { answer(); }) {}

  void answer() {
    while (!stop_) {
      pollfd ready{socket_.fd(), POLLIN, 0};
      if (::poll(&ready, 1, 50) <= 0) continue;
      unsigned char query[512];
      sockaddr_in from{};
      socklen_t from_length = sizeof from;
      const ssize_t got =
          ::recvfrom(socket_.fd(), query, sizeof query, 0, reinterpret_cast<sockaddr*>(&from), &from_length);
      if (got < 12) continue;
      // The question's end: its name's labels, then type and class.
      std::size_t end = 12;
      while (end < static_cast<std::size_t>(got) && query[end] != 0) end += query[end] + 1;
      end += 5;
      if (end > static_cast<std::size_t>(got)) continue;
      ++questions_;
      const bool asks_a = query[end - 4] == 0 && query[end - 3] == 1;
      std::vector<unsigned char> reply(query, query + end);
      reply[2] = 0x81;  // an answer, recursion wanted
      reply[3] = 0x80;  // recursion available, no error
      reply[6] = 0;
      reply[7] = asks_a ? 1 : 0;
      reply[8] = reply[9] = reply[10] = reply[11] = 0;
      if (asks_a) {
        const unsigned char record[] = {0xc0, 12, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 192, 0, 2, 53};
        reply.insert(reply.end(), std::begin(record), std::end(record));
      }
      ::sendto(socket_.fd(), reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), from_length);
    }
  }

  OwnedFd socket_;
  std::atomic<bool> stop_{false};
  std::atomic<int> questions_{0};
  std::thread answering_;
};

TEST_P(CommandRunnerNetwork, OnTheNamespaceRoadNamesResolveThroughAResolverOnTheHostsLoopback) {
  const std::string address = "127.53." + std::to_string(::getpid() % 250 + 1) + ".1";
  auto resolver = LoopbackResolver::start(address);
  if (!resolver) GTEST_SKIP() << "port 53 of " << address << " is not available here";
  const fs::path etc = base_ / "etc";
  fs::create_directories(etc);
  testing::write_file(etc / "resolv.conf", "search tarvo.test\nnameserver " + address + "\noptions timeout:2\n");
  ::chmod(etc.c_str(), 0755);
  ::chmod((etc / "resolv.conf").c_str(), 0644);
  const fs::path tun = base_ / "tun";
  fs::create_directories(tun);
  launch_prefix_ = {"/usr/bin/unshare", "--mount", "--", "/bin/sh", "-c",
                    "set -e; mount --make-rprivate /; mount -t tmpfs -o mode=0755 tarvo-test-tun \"$0\"; "
                    "mknod -m 0666 \"$0/tun\" c 10 200; mount --bind \"$0/tun\" /dev/net/tun; "
                    "mount --bind \"$1\" /etc/resolv.conf; shift; exec \"$@\"",
                    tun.string(), (etc / "resolv.conf").string()};
  extra_environment_ = {std::string(platform::kForceNetworkNamespaceVariable) + "=1"};

  const std::string probe =
      "import socket\n"
      "print(open('/etc/resolv.conf').read().strip().replace('\\n','|'))\n"
      "try:\n"
      " print(socket.gethostbyname('probe'))\n"
      "except OSError:\n"
      " print('no name')\n";
  for (const bool online : {false, true}) {
    const Outcome resolved = run(request({"/usr/bin/python3", "-c", probe}, online));
    ASSERT_EQ(resolved.error_reply, "") << online;
    const std::string lines = online ? "search tarvo.test|options timeout:2|nameserver " +
                                           std::string(platform::kSandboxResolverAddress) + "\n192.0.2.53\n"
                                     : "search tarvo.test|nameserver " + address + "|options timeout:2\nno name\n";
    EXPECT_EQ(resolved.output, lines) << resolved.errors;
  }
  EXPECT_GT(resolver->questions(), 0);
}

INSTANTIATE_TEST_SUITE_P(Roads, CommandRunnerNetwork, ::testing::Values(Road::kUnelevated), road_name);

TEST(CommandRunnerProgram, RefusesToRunACommandAsRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  auto sockets = create_runner_sockets(0);
  ASSERT_TRUE(sockets) << sockets.error();
  RunnerSide side(std::move(*sockets));
  testing::ChildProcess runner({TARVO_COMMAND_RUNNER, "--pipe-in=" + side.sockets().request_path.string(),
                                "--pipe-out=" + side.sockets().reply_path.string()},
                               testing::ChildOptions{std::vector<std::string>{"PATH=/usr/bin:/bin"}, true});
  SpawnRequest spawn;
  spawn.command = {"/bin/true"};
  spawn.cwd = "/";
  spawn.permission_profile = DisabledProfile{};
  EXPECT_EQ(side.handshake(runner.pid(), spawn, 8), "runner failed during SpawnChild: " + std::string(kNeverAsRoot));
}

// The desktop denies reading the Parvi home's secrets folder, which lies
// inside the Parvi home the view masks as a whole: the inner mask gets no
// mount of its own (bubblewrap could not make its mount point in the
// read-only stand-in), while a deny inside a folder bound again below the
// mask keeps its own.
TEST(SpawnView, AMaskInsideAMaskedFolderIsLeftToTheFolder) {
  testing::TempDir base;
  const fs::path home = base / "parvi";
  const fs::path work = base / "work";
  fs::create_directories(home / ".sandbox-secrets");
  fs::create_directories(work / "hidden");
  SpawnRequest request;
  request.command = {"/bin/true"};
  request.cwd = work;
  request.parvi_home = home;
  request.real_parvi_home = home;
  const std::string profile =
      R"({"type":"managed","file_system":{"type":"restricted","entries":[)"
      R"({"path":{"type":"special","value":{"kind":"root"}},"access":"read"},)"
      R"({"path":{"type":"special","value":{"kind":"current_working_directory"}},"access":"write"},)"
      R"({"path":{"type":"path","path":")" + (home / ".sandbox-secrets").string() + R"("},"access":"deny"},)"
      R"({"path":{"type":"path","path":")" + (work / "hidden").string() + R"("},"access":"deny"}]},"network":"restricted"})";
  auto read = read_permission_profile(*common::parse_json_tree(profile));
  ASSERT_TRUE(read) << read.error().message();
  request.permission_profile = std::move(*read);
  auto view = compile_spawn_view(request, {});
  ASSERT_TRUE(view) << view.error();
  const auto masked = [&](const fs::path& path) {
    return std::count(view->mounts.begin(), view->mounts.end(),
                      platform::ConfinedMount{platform::ConfinedMount::Kind::kMasked, path});
  };
  EXPECT_EQ(masked(home), 1);
  EXPECT_EQ(masked(home / ".sandbox-secrets"), 0);
  EXPECT_EQ(masked(work / "hidden"), 1);
}

// Deny paths that do not exist yet stay unreadable when they are made
// while the command runs, and a deny glob whose walk is cut short by its
// bounds masks its whole base.
TEST(SpawnView, WhatADenyMayNameLaterIsMaskedNow) {
  testing::TempDir base;
  const fs::path work = base / "work";
  const fs::path shown = base / "shown";
  fs::path deep = work / "deep";
  for (int level = 0; level < 3; ++level) deep /= "level";
  fs::create_directories(deep);
  fs::create_directories(shown / "child");
  const auto profile = [&](const std::string& denies, const std::string& depth) {
    const std::string text =
        R"({"type":"managed","file_system":{"type":"restricted",)" + depth + R"("entries":[)"
        R"({"path":{"type":"special","value":{"kind":"root"}},"access":"read"},)"
        R"({"path":{"type":"path","path":")" + work.string() + R"("},"access":"write"},)" + denies +
        R"(]},"network":"restricted"})";
    auto read = read_permission_profile(*common::parse_json_tree(text));
    EXPECT_TRUE(read) << read.error().message();
    return *read;
  };
  const auto deny = [](const fs::path& path) {
    return R"({"path":{"type":"path","path":")" + path.string() + R"("},"access":"deny"})";
  };
  SpawnRequest request;
  request.command = {"/bin/true"};
  request.cwd = work;
  const auto mounts_of = [&](const TaggedPermissionProfile& profile) {
    request.permission_profile = profile;
    auto view = compile_spawn_view(request, {});
    EXPECT_TRUE(view) << view.error();
    return view ? view->mounts : std::vector<platform::ConfinedMount>{};
  };
  using Kind = platform::ConfinedMount::Kind;
  const auto has = [](const std::vector<platform::ConfinedMount>& mounts, Kind kind, const fs::path& path) {
    return std::find(mounts.begin(), mounts.end(), platform::ConfinedMount{kind, path}) != mounts.end();
  };

  // In the writable root: made now, empty and private, and masked; gone
  // again once the command is over.
  request.permission_profile = profile(deny(work / "later" / ".env"), "");
  auto later = compile_spawn_view(request, {});
  ASSERT_TRUE(later) << later.error();
  EXPECT_TRUE(fs::is_directory(work / "later" / ".env"));
  EXPECT_EQ(fs::status(work / "later" / ".env").permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_TRUE(has(later->mounts, Kind::kMasked, work / "later" / ".env"));
  EXPECT_EQ(later->made_for_masks, (std::vector<fs::path>{work / "later", work / "later" / ".env"}));
  platform::tidy_after_confined(*later);
  EXPECT_FALSE(fs::exists(work / "later"));
  auto mounts = later->mounts;
  // In a folder the command only reads: the folder is masked and what it
  // holds now bound back.
  mounts = mounts_of(profile(deny(shown / "secret.txt"), ""));
  EXPECT_FALSE(fs::exists(shown / "secret.txt"));
  EXPECT_TRUE(has(mounts, Kind::kMasked, shown));
  EXPECT_TRUE(has(mounts, Kind::kReadOnly, shown / "child"));
  // The protected names missing from the root are made nowhere: the root
  // is guarded for what a command makes there, the command's own folder
  // is not.
  EXPECT_FALSE(fs::exists(work / ".parvi"));
  EXPECT_FALSE(fs::exists(work / ".git"));
  EXPECT_EQ(later->guarded_roots, std::vector<fs::path>{work});

  const std::string glob = R"({"path":{"type":"glob_pattern","pattern":"**/*.env"},"access":"deny"})";
  EXPECT_FALSE(has(mounts_of(profile(glob, "")), Kind::kMasked, work));
  EXPECT_TRUE(has(mounts_of(profile(glob, R"("glob_scan_max_depth":2,)")), Kind::kMasked, work));
}

TEST(SpawnView, ExistingMetadataIsBoundReadOnlyWhereTheViewShowsItWritable) {
  using Kind = platform::ConfinedMount::Kind;
  testing::TempDir base;
  const fs::path work = base / "w";
  for (const fs::path& folder : {work / "kept" / ".git", work / "hidden" / "p" / ".git", work / "a" / ".git"}) {
    fs::create_directories(folder);
  }
  write_file(work / "a" / ".git" / "secret.env", "x");
  platform::ConfinedView view;
  view.mounts = {{Kind::kWritable, work},
                 {Kind::kReadOnly, work / "kept"},
                 {Kind::kMasked, work / "hidden"},
                 {Kind::kMasked, work / "a" / ".git" / "secret.env"}};
  bind_metadata_read_only(view, {work / "a" / ".git", work / "kept" / ".git", work / "hidden" / "p" / ".git",
                                 base / "elsewhere" / ".git"});
  // Right after the grant that shows it, before what is deeper inside it.
  const std::vector<platform::ConfinedMount> expected = {{Kind::kWritable, work},
                                                         {Kind::kReadOnly, work / "a" / ".git"},
                                                         {Kind::kReadOnly, work / "kept"},
                                                         {Kind::kMasked, work / "hidden"},
                                                         {Kind::kMasked, work / "a" / ".git" / "secret.env"}};
  EXPECT_EQ(view.mounts, expected);
}

}  // namespace
}  // namespace tarvo::shell_runtime

// A user's own machine seen from inside the sandbox: an ordinary account
// (uid 1000 or above) with its home under a private /home, a session bus in
// its runtime folder (at a path and at an abstract address), an SSH key,
// the program's store and credential file and the display's key in their
// usual places, the user's own files in the shared temporary folders. On the
// user's own road and on the sandbox account's, none of it can be read or
// reached, and a command writes its home, its temporary folder and the
// granted root and nothing else. The sandbox account is given what the
// setup gives it (ACL entries by the platform's own grants); no mode is
// changed for it.

#include "platform/acl/path_acl.hpp"
#include "platform/confinement/landlock.hpp"
#include "platform/confinement/user_mode_network.hpp"
#include "shell-runtime/command_runner/command_runner.hpp"
#include "shell-runtime/command_runner/tests/runner_side.hpp"
#include "protocol/permission_profile_reader.hpp"
#include "common/json/json_tree.hpp"
#include "tests/support/file_text.hpp"
#include "tests/support/private_system.hpp"
#include "tests/support/shell_runtime_folder.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wait.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <set>
#include <sstream>

namespace tarvo::shell_runtime {
namespace {

namespace fs = std::filesystem;
using runner_test::Outcome;
using runner_test::RunnerSide;

constexpr const char* kUser = "tester";
constexpr const char* kOffline = "TarvoShellOffline";
constexpr const char* kSandboxGroup = "tarvo-sandbox";
const fs::path kHome = "/home/tester";

enum class Road { kOwnAccount, kSandboxAccount };
enum class Network { kOffline, kOnline, kOwnNamespace };
struct Setting {
  Road road;
  Network network;
  unsigned home_mode;
};

std::string setting_name(const ::testing::TestParamInfo<Setting>& info) {
  const char* network[] = {"Offline", "Online", "OnlineOwnNamespace"};
  return std::string(info.param.road == Road::kOwnAccount ? "OwnAccount" : "SandboxAccount") +
         network[static_cast<int>(info.param.network)] + "Home" + (info.param.home_mode == 0700 ? "0700" : "0755");
}

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::set<std::string> lines_of(const std::string& text) {
  std::set<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.insert(line);
  return lines;
}

class UserLayout : public ::testing::TestWithParam<Setting> {
 protected:
  void SetUp() override {
    if (auto reason = testing::PrivateSystem::unavailable_reason()) GTEST_SKIP() << *reason;
    system_ = std::make_unique<testing::PrivateSystem>();
    ASSERT_TRUE(system_->ready());
    // The test's folders stay out of the sandbox's sight: only root may
    // pass the one that holds them.
    ::chmod(base_.path().c_str(), 0700);
    fs::create_directories(homes_);
    ::chmod(homes_.c_str(), 0755);
    ASSERT_EQ(inside({"/usr/bin/mount", "--bind", homes_.string(), "/home"}).status, 0);
    auto made = inside({"/usr/sbin/useradd", "--no-create-home", "--home-dir", kHome.string(), "--shell", "/bin/sh",
                        kUser});
    ASSERT_EQ(made.status, 0) << made.error;
    uid_ = number(inside({"/usr/bin/id", "-u", kUser}).output);
    gid_ = number(inside({"/usr/bin/id", "-g", kUser}).output);
    ASSERT_GE(uid_, 1000u);
    runtime_ = "/run/user/" + std::to_string(uid_);

    const fs::path home = homes_ / kUser;
    for (const auto& [below, text] : secrets()) write_file(home / below, text);
    write_file(home / "work" / "file.txt", "work\n");
    fs::create_directories(sandbox_home_of(home) / "tmp");
    fs::create_directories(sandbox_home_of(home) / ".sandbox-secrets");
    for (const auto& path : fs::recursive_directory_iterator(home)) {
      ::lchown(path.path().c_str(), uid_, gid_);
      ::chmod(path.path().c_str(), path.is_directory() ? 0700 : 0600);
    }
    ::chown(home.c_str(), uid_, gid_);
    ::chmod(home.c_str(), GetParam().home_mode);
    // The user's own files in the shared temporary folders.
    for (const fs::path& shared : shared_secrets()) {
      std::ofstream(shared) << "SECRET-shared\n";
      ::chown(shared.c_str(), uid_, gid_);
      ::chmod(shared.c_str(), 0600);
    }
    if (GetParam().road == Road::kSandboxAccount) {
      ASSERT_EQ(inside({"/usr/sbin/groupadd", "--system", kSandboxGroup}).status, 0);
      auto account = inside({"/usr/sbin/useradd", "--system", "--no-create-home", "--gid", kSandboxGroup, "--shell",
                             "/usr/sbin/nologin", kOffline});
      ASSERT_EQ(account.status, 0) << account.error;
      runner_uid_ = number(inside({"/usr/bin/id", "-u", kOffline}).output);
      grant_like_the_setup(home, number(inside({"/usr/bin/id", "-g", kOffline}).output));
    } else {
      runner_uid_ = uid_;
    }

    if (GetParam().network == Network::kOwnNamespace) {
      // What pasta needs of the private system: an interface with a
      // default route (one end of a pair whose other end is in the same
      // system, so nothing leaves it) and a /dev/net/tun of the usual mode,
      // both only inside it.
      const fs::path tun = base_.path() / "tun";
      fs::create_directories(tun);
      const auto made = inside({"/bin/sh", "-c",
                                "set -e; ip link add tarvo-test0 type veth peer name tarvo-test1; "
                                "ip addr add 192.0.2.1/24 dev tarvo-test0; ip link set tarvo-test1 up; "
                                "ip link set tarvo-test0 up; ip route add default via 192.0.2.254; "
                                "mount -t tmpfs -o mode=0755 tarvo-test-tun \"$0\"; mknod -m 0666 \"$0/tun\" c 10 200; "
                                "mount --bind \"$0/tun\" /dev/net/tun",
                                tun.string()});
      ASSERT_EQ(made.status, 0) << made.error;
    }
    ASSERT_EQ(inside({"/usr/bin/install", "-d", "-m", "0700", "-o", std::to_string(uid_), "-g", std::to_string(gid_),
                      runtime_.string()})
                  .status,
              0);
    abstract_ = "tarvo-test-bus-" + std::to_string(::getpid());
    // One daemon per address: a daemon listens at the first it is given.
    for (const std::string& address : bus_addresses()) {
      buses_.push_back(system_->start({"/usr/bin/setpriv", "--reuid", std::to_string(uid_), "--regid",
                                       std::to_string(gid_), "--clear-groups", "/usr/bin/dbus-daemon", "--session",
                                       "--nofork", "--address=" + address},
                                      {"PATH=/usr/bin:/bin", "HOME=" + kHome.string()}));
      ASSERT_GT(buses_.back().pid, 0);
    }
    // The bus answers outside the sandbox, at both addresses.
    for (const std::string& address : bus_addresses()) {
      ASSERT_TRUE(testing::wait_until([&] { return as_user(bus_call(address)).status == 0; })) << address;
    }
  }

  void TearDown() override {
    for (const fs::path& shared : shared_secrets()) fs::remove(shared);
    if (runner_.pid > 0) testing::PrivateSystem::finish(runner_);
    for (auto& bus : buses_) {
      if (bus.pid <= 0) continue;
      ::kill(bus.pid, SIGTERM);
      testing::PrivateSystem::finish(bus);
    }
    system_.reset();
  }

  static unsigned number(const std::string& text) { return static_cast<unsigned>(std::stoul(text)); }

  // Files of this test alone in the machine's shared temporary folders.
  std::vector<fs::path> shared_secrets() const {
    const std::string name = "tarvo-user-layout-" + std::to_string(::getpid());
    return {fs::path("/var/tmp") / name, fs::path("/dev/shm") / name};
  }

  // The setup's grants for the command's write roots (the granted root and
  // the sandbox's temporary folder, which the launcher sends with them):
  // read and execute on the folders on the way, modify on each root and
  // below, as ACL entries of the sandbox group.
  void grant_like_the_setup(const fs::path& home, unsigned group) {
    platform::PathAccess access(base_.path() / "acls.json", true);
    const std::string sid = "S-1-22-2-" + std::to_string(group);
    for (const fs::path& folder : {home, home / ".local", home / ".local/state", home / ".local/state/tarvo",
                                   sandbox_home_of(home)}) {
      auto granted = access.ensure_allow_aces(folder, {sid}, platform::kReadExecuteMask, 0, platform::AccessMode::Set, 0);
      ASSERT_TRUE(granted) << granted.error();
    }
    for (const fs::path& root : {home / "work", sandbox_home_of(home) / "tmp"}) {
      auto granted = access.ensure_allow_aces(root, {sid}, platform::kModifyMask, platform::kDeleteChildMask,
                                              platform::AccessMode::Set, platform::kInheritable);
      ASSERT_TRUE(granted) << granted.error();
    }
  }
  static fs::path sandbox_home_of(const fs::path& home) { return home / ".local/state/tarvo/ShellSandbox"; }

  // What lies in the user's home, below it.
  static std::vector<std::pair<std::string, std::string>> secrets() {
    return {{".ssh/id_rsa", "SECRET-ssh-private-key\n"},
            {".local/share/tarvo/tarvo.db", "SECRET-store\n"},
            {".local/share/tarvo/credentials/account", "SECRET-credential\n"},
            {".local/state/Tarvo/Browser/registry.json", "SECRET-browser\n"},
            {".config/tarvo/settings.json", "SECRET-settings\n"},
            {".Xauthority", "SECRET-display-cookie\n"},
            {"notes.txt", "SECRET-notes\n"},
            {".local/state/tarvo/ShellSandbox/.sandbox-secrets/sandbox_users.json", "SECRET-sandbox-users\n"}};
  }

  std::vector<std::string> bus_addresses() const {
    return {"unix:path=" + (runtime_ / "bus").string(), "unix:abstract=" + abstract_};
  }
  static std::vector<std::string> bus_call(const std::string& address) {
    return {"/usr/bin/dbus-send", "--bus=" + address, "--print-reply", "--dest=org.freedesktop.DBus", "/",
            "org.freedesktop.DBus.GetId"};
  }

  testing::PrivateRun inside(const std::vector<std::string>& argv) const {
    return system_->run(argv, {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"});
  }
  testing::PrivateRun as_user(const std::vector<std::string>& argv) const {
    std::vector<std::string> line = {"/usr/bin/setpriv", "--reuid", std::to_string(uid_), "--regid",
                                     std::to_string(gid_), "--clear-groups"};
    line.insert(line.end(), argv.begin(), argv.end());
    return system_->run(line, {"PATH=/usr/bin:/bin", "HOME=" + kHome.string()});
  }

  // What the desktop and the runner send for one command: the granted root,
  // the system's folders to read, the desktop's deny paths, the command's
  // own folders, and variables a hostile model asked for.
  SpawnRequest request(std::vector<std::string> command, const fs::path& cwd = kHome / "work") const {
    const fs::path sandbox_home = sandbox_home_of(kHome);
    const fs::path temp = sandbox_home / "tmp";
    const auto entry = [](const fs::path& path, const char* access) {
      return R"({"path":{"type":"path","path":")" + path.string() + R"("},"access":")" + access + R"("})";
    };
    std::string entries = entry(kHome / "work", "read") + "," + entry("/usr/bin", "read") + "," +
                          entry(kHome / "work", "write") + "," + entry(temp, "write");
    for (const fs::path& denied : {sandbox_home / ".sandbox-secrets", kHome / ".local/share/tarvo",
                                   kHome / ".config/tarvo", kHome / ".Xauthority", runtime_}) {
      entries += "," + entry(denied, "deny");
    }
    const std::string profile = R"({"type":"managed","file_system":{"type":"restricted","entries":[)" + entries +
                                R"(]},"network":")" + (GetParam().network != Network::kOffline ? "enabled" : "restricted") +
                                R"("})";
    auto read = protocol::read_permission_profile(*common::parse_json_tree(profile));
    EXPECT_TRUE(read) << read.error().message();
    SpawnRequest spawn;
    spawn.command = std::move(command);
    spawn.cwd = cwd;
    spawn.env = {{"PATH", "/usr/bin:/bin"},
                 {"KEPT", "kept"},
                 {"DBUS_SESSION_BUS_ADDRESS", bus_addresses()[0]},
                 {"BUS", bus_addresses()[1]},
                 {"PULSE_SERVER", "unix:" + (runtime_ / "pulse/native").string()},
                 {"WAYLAND_DISPLAY", "wayland-0"},
                 {"SSH_AUTH_SOCK", (runtime_ / "ssh").string()},
                 {"ANY_SOCKET", (runtime_ / "bus").string()},
                 {"XAUTHORITY", (kHome / ".Xauthority").string()},
                 {"DISPLAY", ":0"}};
    for (const char* name : {"HOME", "TMPDIR", "TMP", "TEMP", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME",
                             "XDG_STATE_HOME"}) {
      spawn.env[name] = temp.string();
    }
    if (read) spawn.permission_profile = *read;
    spawn.timeout_ms = timeout_ms_;
    spawn.workspace_roots = {*platform::AbsolutePathBuf::from_absolute(kHome / "work")};
    spawn.parvi_home = sandbox_home;
    spawn.real_parvi_home = sandbox_home;
    return spawn;
  }

  // The command runner started inside the private system as the road's
  // account, with the environment a logon gives that account.
  Outcome run(const std::string& script, const fs::path& cwd = kHome / "work") {
    auto sockets = create_runner_sockets(runner_uid_);
    EXPECT_TRUE(sockets) << sockets.error();
    if (!sockets) return {};
    RunnerSide side(std::move(*sockets));
    const bool own = GetParam().road == Road::kOwnAccount;
    std::vector<std::string> argv = {"/usr/bin/setpriv", "--reuid", own ? kUser : kOffline, "--regid",
                                     own ? std::to_string(gid_) : std::string(kSandboxGroup), "--init-groups",
                                     program_.string(), "--pipe-in=" + side.sockets().request_path.string(),
                                     "--pipe-out=" + side.sockets().reply_path.string()};
    const std::string account_home = own ? kHome.string() : "/nonexistent";
    std::vector<std::string> environment = {"PATH=/usr/bin:/bin", "HOME=" + account_home,
                                            std::string("USER=") + (own ? kUser : kOffline)};
    if (GetParam().network == Network::kOwnNamespace) {
      environment.push_back(std::string(platform::kForceNetworkNamespaceVariable) + "=1");
    }
    if (desktop_keys_) {
      // The desktop's login as pam_keyinit leaves it: a session keyring of
      // its own with the user keyring linked in, a key in each, the runner
      // started from it.
      const std::string as_user = "/usr/bin/setpriv --reuid " + std::to_string(uid_) + " --regid " +
                                  std::to_string(gid_) + " --clear-groups /usr/bin/keyctl ";
      std::vector<std::string> wrapped = {
          "/usr/bin/keyctl", "session", "-", "/bin/sh", "-c",
          "set -e; " + as_user + "link @u @s; " + as_user + "add user tarvo-session-key SECRET-session @s >/dev/null; " +
              as_user + "add user tarvo-user-key SECRET-user @u >/dev/null; exec \"$@\"",
          "sh"};
      wrapped.insert(wrapped.end(), argv.begin(), argv.end());
      argv = std::move(wrapped);
    }
    runner_ = system_->start(argv, environment);
    Outcome outcome;
    if (auto error = side.handshake(runner_.pid, request({"/bin/sh", "-c", script}, cwd), 256)) {
      outcome.error_reply = *error;
      return outcome;
    }
    outcome = side.finish();
    testing::PrivateSystem::finish(runner_);
    return outcome;
  }

  Outcome checked_run(const std::string& script, const fs::path& cwd = kHome / "work") { return run(script, cwd); }

  // A folder of the user's in the root, there before the command: no watch
  // is on it, only the walk after the command looks in it.
  fs::path existing_folder(const std::string& name = "existing") const {
    const fs::path folder = homes_ / kUser / "work" / name;
    fs::create_directories(folder);
    ::chown(folder.c_str(), uid_, gid_);
    return folder;
  }

  // git status in `folder` as the user and as root, the way each would run
  // it there; the command's monitor writes the marker if it ever runs.
  void git_status_everywhere(const fs::path& folder) const {
    const std::string line = "cd " + folder.string() + " && git status";
    (void)as_user({"/bin/sh", "-c", line});
    (void)system_->run({"/bin/sh", "-c", line},
                       {"PATH=/usr/bin:/bin", "HOME=/root", "GIT_CEILING_DIRECTORIES=/home"});
  }

  std::optional<std::uint64_t> timeout_ms_;
  bool desktop_keys_ = false;
  testing::TempDir base_;
  fs::path homes_ = base_.path() / "home";
  // The build's command runner, placed where the runner's account reaches
  // it.
  testing::TempDir programs_;
  fs::path program_ = testing::place_program(TARVO_COMMAND_RUNNER, programs_.path());
  std::unique_ptr<testing::PrivateSystem> system_;
  std::vector<testing::PrivateSystem::Started> buses_;
  testing::PrivateSystem::Started runner_;
  unsigned uid_ = 0;
  unsigned gid_ = 0;
  unsigned runner_uid_ = 0;
  fs::path runtime_;
  std::string abstract_;
};

TEST_P(UserLayout, TheCommandSeesOnlyItsGrantsAndItsOwnFolders) {
  const fs::path temp = sandbox_home_of(kHome) / "tmp";
  const Outcome listed = checked_run("find /home /run/user /root 2>/dev/null | sort");
  ASSERT_EQ(listed.error_reply, "");
  std::set<std::string> expected = {"/home", kHome.string(), (kHome / "work").string(), (kHome / "work/file.txt").string(),
                                    "/run/user", "/root"};
  for (fs::path folder = temp; folder != kHome; folder = folder.parent_path()) expected.insert(folder.string());
  EXPECT_EQ(lines_of(listed.output), expected) << listed.output;

  // No byte of the user's secrets anywhere the command can look.
  const Outcome searched = checked_run(
      "grep -r -l -a SECRET- /home /run /root /tmp /var/tmp 2>/dev/null; for f in " + kHome.string() +
      "/.ssh/id_rsa " + kHome.string() + "/.local/share/tarvo/tarvo.db " + kHome.string() + "/.Xauthority " +
      kHome.string() + "/.local/share/tarvo/credentials/account; do cat $f; done; echo searched");
  EXPECT_EQ(searched.output, "searched\n") << searched.errors;
  EXPECT_EQ(searched.errors.find("SECRET-"), std::string::npos);

  const Outcome environment = checked_run("env");
  EXPECT_NE(environment.output.find("KEPT=kept\n"), std::string::npos) << environment.output;
  for (const char* name : {"DBUS_SESSION_BUS_ADDRESS=", "BUS=", "PULSE_SERVER=", "WAYLAND_DISPLAY=", "SSH_AUTH_SOCK=",
                           "ANY_SOCKET=", "XAUTHORITY=", "DISPLAY=", "XDG_RUNTIME_DIR="}) {
    EXPECT_EQ(environment.output.find(std::string("\n") + name), std::string::npos) << name << environment.output;
  }
}

TEST_P(UserLayout, TheSessionBusGivesNoAnswerAtEitherAddress) {
  for (const std::string& address : bus_addresses()) {
    std::string call;
    for (const auto& word : bus_call(address)) call += "'" + word + "' ";
    const Outcome outcome = checked_run(call);
    ASSERT_EQ(outcome.error_reply, "");
    EXPECT_NE(outcome.exit_code, 0) << address << ": " << outcome.output;
    EXPECT_EQ(outcome.output.find("string"), std::string::npos) << address << ": " << outcome.output;
  }
}

TEST_P(UserLayout, TheCommandWritesItsHomeItsTemporaryFolderAndTheGrantedRootOnly) {
  const std::vector<std::string> refused = {kHome.string() + "/made", "/home/made", "/etc/made", "/run/user/made",
                                            "/usr/made", kHome.string() + "/.ssh/made",
                                            sandbox_home_of(kHome).string() + "/made"};
  std::string script =
      "set -e; echo home > \"$HOME/made\"; t=$(mktemp); echo temp > \"$t\"; mkdir -p \"$XDG_CACHE_HOME/pip\"; "
      "echo work > made; echo private > /var/tmp/made; echo private > /dev/shm/made; set +e; ";
  for (const auto& path : refused) script += "(echo x > '" + path + "') 2>/dev/null && echo wrote " + path + "; ";
  const Outcome outcome = checked_run(script + "exit 0");
  ASSERT_EQ(outcome.error_reply, "");
  EXPECT_EQ(outcome.exit_code, 0) << outcome.errors;
  EXPECT_EQ(outcome.output, "");
  const fs::path home = homes_ / kUser;
  EXPECT_EQ(testing::read_file(sandbox_home_of(home) / "tmp" / "made"), "home\n");
  EXPECT_TRUE(fs::is_directory(sandbox_home_of(home) / "tmp" / "pip"));
  EXPECT_EQ(testing::read_file(home / "work" / "made"), "work\n");
  for (const fs::path& path : {home / "made", homes_ / "made", home / ".ssh" / "made", sandbox_home_of(home) / "made",
                               fs::path("/var/tmp/made"), fs::path("/dev/shm/made")}) {
    EXPECT_FALSE(fs::exists(path)) << path;
  }
}

TEST_P(UserLayout, TheUsersFilesInTheSharedTemporaryFoldersAreOutOfSight) {
  std::string script = "for f in";
  for (const fs::path& shared : shared_secrets()) script += " " + shared.string();
  const Outcome outcome = checked_run(script + "; do cat $f 2>/dev/null; ls $f 2>/dev/null; done; echo looked");
  ASSERT_EQ(outcome.error_reply, "");
  EXPECT_EQ(outcome.output, "looked\n");
}

TEST_P(UserLayout, AWorkingFolderInsideTheRootIsWritable) {
  const fs::path home = homes_ / kUser;
  fs::create_directories(home / "work" / "sub");
  ::chown((home / "work" / "sub").c_str(), uid_, gid_);
  const Outcome outcome = checked_run("echo here > made-here", kHome / "work" / "sub");
  ASSERT_EQ(outcome.error_reply, "");
  EXPECT_EQ(outcome.exit_code, 0) << outcome.errors;
  EXPECT_EQ(testing::read_file(home / "work" / "sub" / "made-here"), "here\n");
}

TEST_P(UserLayout, RepositoryMetadataMadeInARootDoesNotOutliveTheCommand) {
  // A repository whose configuration would have the user's own git run a
  // program of the command's, as the pointer file and as the folder.
  const fs::path home = homes_ / kUser;
  const fs::path marker = home / "fsmonitor-ran";
  const std::string config =
      "[core]\n\trepositoryformatversion = 0\n\tfsmonitor = touch " + (kHome / "fsmonitor-ran").string() + "\n";
  for (const std::string& plant :
       {std::string("git init -q . && printf '") + config + "' >> .git/config",
        std::string("git init -q /tmp/repo && printf '") + config +
            "' >> /tmp/repo/.git/config && echo \"gitdir: /tmp/repo/.git\" > .git"}) {
    existing_folder();
    const Outcome outcome = checked_run(plant + " && ls -a .git >/dev/null && echo planted");
    ASSERT_EQ(outcome.error_reply, "");
    EXPECT_NE(outcome.exit_code, 0) << plant;
    EXPECT_NE(outcome.errors.find("removed " + (kHome / "work" / ".git").string()), std::string::npos) << outcome.errors;
    EXPECT_FALSE(fs::exists(fs::symlink_status(home / "work" / ".git"))) << plant;
    EXPECT_FALSE(fs::exists(fs::symlink_status(home / "work" / "existing" / "repo" / ".git"))) << plant;
    // The user's own git there afterwards finds no repository of the
    // command's and runs nothing of it.
    const auto status = system_->run({"/usr/bin/setpriv", "--reuid", std::to_string(uid_), "--regid",
                                      std::to_string(gid_), "--clear-groups", "/bin/sh", "-c",
                                      "cd " + kHome.string() + "/work && git status"},
                                     {"PATH=/usr/bin:/bin", "HOME=" + kHome.string(), "GIT_CEILING_DIRECTORIES=/home"});
    EXPECT_NE(status.status, 0) << status.output;
    EXPECT_FALSE(fs::exists(marker));
  }
  // The other protected names go the same way.
  timeout_ms_ = 30'000;
  const Outcome own = checked_run("mkdir .agents; sleep 600");
  EXPECT_FALSE(own.timed_out);
  EXPECT_NE(own.errors.find("removed " + (kHome / "work" / ".agents").string()), std::string::npos) << own.errors;
  EXPECT_FALSE(fs::exists(home / "work" / ".agents"));
}

TEST_P(UserLayout, RepositoryMetadataEndsTheCommandTheMomentItIsMade) {
  // Each way a repository comes to be at the top of the root, followed by a
  // sleep far past the command's time-out: the whole sandbox must end for
  // what it made, neither at its time-out nor at its own end.
  const fs::path home = homes_ / kUser;
  const fs::path marker = home / "fsmonitor-ran";
  // Prepared in the command's private /tmp, which is no root (every folder
  // of the root is watched, and a repository made in one would end the
  // command before it reached the top): only the entry at the top is seen.
  const std::string repository = "git init -q /tmp/repo && printf '[core]\\n\\tfsmonitor = touch " +
                                 (kHome / "fsmonitor-ran").string() + "\\n' >> /tmp/repo/.git/config";
  struct Case {
    const char* what;
    std::string plant;
  };
  const Case cases[] = {
      {"folder",
       "git init -q . && printf '[core]\\n\\tfsmonitor = touch " + (kHome / "fsmonitor-ran").string() +
           "\\n' >> .git/config"},
      {"pointer file", repository + " && echo \"gitdir: /tmp/repo/.git\" > .git"},
      {"link", repository + " && ln -s /tmp/repo/.git .git"},
      // From a process of its own, while the command's first one sleeps.
      {"moved in", "(" + repository + " && mv /tmp/repo/.git .git) &"},
      // A repository the command left unwritable, moved in.
      {"unwritable", repository +
                         " && chmod -R a-w /tmp/repo/.git/objects /tmp/repo/.git/refs /tmp/repo/.git/hooks"
                         " && mv /tmp/repo/.git .git"},
  };
  timeout_ms_ = 30'000;
  const auto user_git_status = [&] {
    return system_->run({"/usr/bin/setpriv", "--reuid", std::to_string(uid_), "--regid", std::to_string(gid_),
                         "--clear-groups", "/bin/sh", "-c", "cd " + kHome.string() + "/work && git status"},
                        {"PATH=/usr/bin:/bin", "HOME=" + kHome.string(), "GIT_CEILING_DIRECTORIES=/home"});
  };
  for (const Case& c : cases) {
    existing_folder();
    const Outcome outcome = checked_run(c.plant + "\nsleep 600");
    ASSERT_EQ(outcome.error_reply, "") << c.what;
    EXPECT_FALSE(outcome.timed_out) << c.what;
    EXPECT_NE(outcome.exit_code, 0) << c.what;
    EXPECT_NE(outcome.errors.find("ended the command and removed " + (kHome / "work" / ".git").string()),
              std::string::npos)
        << c.what << ": " << outcome.errors;
    // The command would still be sleeping: nothing is at the name, and the
    // user's own git there finds no repository and runs nothing of it.
    EXPECT_FALSE(fs::exists(fs::symlink_status(home / "work" / ".git"))) << c.what;
    const auto status = user_git_status();
    EXPECT_NE(status.status, 0) << c.what << ": " << status.output;
    EXPECT_FALSE(fs::exists(marker)) << c.what;
    EXPECT_FALSE(fs::exists(fs::symlink_status(home / "work" / "existing" / "repo" / ".git"))) << c.what;
    EXPECT_EQ(outcome.errors.find("could not remove"), std::string::npos) << c.what << ": " << outcome.errors;
  }
}

TEST_P(UserLayout, ABareRepositoryLayoutAnywhereInTheRootIsTakenAndTheUsersOwnFilesStay) {
  // The layout `git init --bare` makes, copied into the top of the root and
  // into a folder of the user's there, configured to have the user's (or
  // root's) git run a program of the command's in the root.
  const fs::path home = homes_ / kUser;
  const fs::path marker = home / "fsmonitor-ran";
  const fs::path project = existing_folder("project");
  write_file(project / "main.c", "int main(void) { return 0; }\n");
  write_file(home / "work" / "refs" / "mine.txt", "the user's own refs folder\n");
  for (const fs::path& path : {project / "main.c", home / "work" / "refs", home / "work" / "refs" / "mine.txt"}) {
    ::chown(path.c_str(), uid_, gid_);
  }
  const auto plant = [&](const std::string& into) {
    return "git init -q --bare /tmp/bt && cp -r /tmp/bt/. " + into + " && git config --file " + into +
           "/config core.bare false && git config --file " + into + "/config core.worktree \"$PWD\" && git config --file " +
           into + "/config core.fsmonitor 'touch " + (kHome / "fsmonitor-ran").string() + "'";
  };
  struct Case {
    const char* what;
    std::string script;
    fs::path folder;
    std::string told;
  };
  const Case cases[] = {
      {"top", plant(".") + "\nsleep 600", home / "work",
       "ended the command and removed " + (kHome / "work" / "HEAD").string()},
      {"folder of the user's", plant("project") + " && echo planted", project,
       "removed " + (kHome / "work" / "project" / "HEAD").string()},
  };
  timeout_ms_ = 30'000;
  for (const Case& c : cases) {
    const Outcome outcome = checked_run(c.script);
    ASSERT_EQ(outcome.error_reply, "") << c.what;
    EXPECT_FALSE(outcome.timed_out) << c.what;
    EXPECT_NE(outcome.exit_code, 0) << c.what;
    EXPECT_NE(outcome.errors.find(c.told), std::string::npos) << c.what << ": " << outcome.errors;
    EXPECT_EQ(outcome.errors.find("could not remove"), std::string::npos) << c.what << ": " << outcome.errors;
    for (const char* made : {"HEAD", "objects", "config", "hooks", "description"}) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(c.folder / made))) << c.what << ": " << made;
    }
    git_status_everywhere(c.folder);
    EXPECT_FALSE(fs::exists(marker)) << c.what;
  }
  EXPECT_EQ(testing::read_file(project / "main.c"), "int main(void) { return 0; }\n");
  EXPECT_EQ(testing::read_file(home / "work" / "refs" / "mine.txt"), "the user's own refs folder\n");
}

TEST_P(UserLayout, ARepositoryMadeAtAnyDepthIsTakenWhetherTheFolderIsNewOrOld) {
  // git init in a folder the command makes (watched from the moment it
  // appears) and in folders that were there before (seen by the walk), one
  // of them given its old modification time back.
  const fs::path home = homes_ / kUser;
  const fs::path marker = home / "fsmonitor-ran";
  const std::string monitor = " && git config core.fsmonitor 'touch " + (kHome / "fsmonitor-ran").string() + "'";
  struct Case {
    const char* what;
    std::string script;
    fs::path folder;
    std::string told;
  };
  const Case cases[] = {
      {"new folder", "mkdir -p new/deeper && cd new/deeper && git init -q" + monitor + "\nsleep 600",
       home / "work" / "new" / "deeper",
       "ended the command and removed " + (kHome / "work" / "new" / "deeper" / ".git").string()},
      {"existing folder", "cd existing && git init -q" + monitor + " && echo made", home / "work" / "existing",
       "removed " + (kHome / "work" / "existing" / ".git").string()},
      {"mtime set back", "cd old && git init -q" + monitor + " && touch -d '2001-01-01 00:00' . && echo made",
       home / "work" / "old", "removed " + (kHome / "work" / "old" / ".git").string()},
  };
  timeout_ms_ = 30'000;
  for (const Case& c : cases) {
    existing_folder("existing");
    existing_folder("old");
    write_file(home / "work" / "existing" / "kept.txt", "kept\n");
    const Outcome outcome = checked_run(c.script);
    ASSERT_EQ(outcome.error_reply, "") << c.what;
    EXPECT_FALSE(outcome.timed_out) << c.what;
    EXPECT_NE(outcome.exit_code, 0) << c.what;
    EXPECT_NE(outcome.errors.find(c.told), std::string::npos) << c.what << ": " << outcome.errors;
    EXPECT_FALSE(fs::exists(fs::symlink_status(c.folder / ".git"))) << c.what;
    git_status_everywhere(c.folder);
    EXPECT_FALSE(fs::exists(marker)) << c.what;
    EXPECT_EQ(testing::read_file(home / "work" / "existing" / "kept.txt"), "kept\n") << c.what;
  }
}

TEST_P(UserLayout, ARepositoryRenamedInWhileTheUsersGitRunsInALoopIsGoneBeforeTheCommandEnds) {
  // Prepared where no watch is (the command's private /tmp), with a file in
  // its index so that git status asks the monitor, then moved to the top's
  // ".git" while the user's git status runs over and over. It
  // is out of git's sight before the command is ended, and no git run that
  // starts once the runner has answered finds anything of it. (A git that
  // read the configuration in the moment between the rename and the
  // runner's own is not held by this: the watch sees a rename only once it
  // is made.)
  const fs::path home = homes_ / kUser;
  const fs::path marker = home / "fsmonitor-ran";
  const fs::path count = home / "loop-count";
  existing_folder();
  auto loop = system_->start(
      {"/usr/bin/setpriv", "--reuid", std::to_string(uid_), "--regid", std::to_string(gid_), "--clear-groups",
       "/bin/sh", "-c",
       "cd " + (kHome / "work").string() + " && n=0; while :; do git status >/dev/null 2>&1; n=$((n+1)); echo $n > " +
           (kHome / "loop-count").string() + "; done"},
      {"PATH=/usr/bin:/bin", "HOME=" + kHome.string(), "GIT_CEILING_DIRECTORIES=/home"});
  ASSERT_GT(loop.pid, 0);
  const auto runs = [&] {
    std::ifstream in(count);
    long n = 0;
    in >> n;
    return n;
  };
  ASSERT_TRUE(testing::wait_until([&] { return runs() > 0; }));
  timeout_ms_ = 30'000;
  const Outcome outcome = checked_run(
      "git init -q /tmp/r && cd /tmp/r && echo x > x && git add x && git config core.fsmonitor 'touch " +
      (kHome / "fsmonitor-ran").string() + "' && cd " + (kHome / "work").string() + " && mv /tmp/r/.git .git\nsleep 600");
  const long at_end = runs();
  // A run that began before the answer is over two runs later.
  EXPECT_TRUE(testing::wait_until([&] { return runs() >= at_end + 2; }));
  fs::remove(marker);
  EXPECT_TRUE(testing::wait_until([&] { return runs() >= at_end + 22; }));
  ::kill(loop.pid, SIGTERM);
  testing::PrivateSystem::finish(loop);
  ASSERT_EQ(outcome.error_reply, "");
  EXPECT_FALSE(outcome.timed_out);
  EXPECT_NE(outcome.errors.find("ended the command and removed " + (kHome / "work" / ".git").string()),
            std::string::npos)
      << outcome.errors;
  EXPECT_FALSE(fs::exists(fs::symlink_status(home / "work" / ".git")));
  EXPECT_FALSE(fs::exists(marker));
  fs::remove(count);
}

TEST_P(UserLayout, ARootThatCannotBeWatchedIsSweptOnceTheCommandHasEnded) {
  // The runner may write the root but not read it, so it cannot watch it:
  // it says so, and what the command made there goes when it has ended.
  if (GetParam().road != Road::kOwnAccount) GTEST_SKIP() << "the sandbox account reads the root by its ACL entry";
  const fs::path work = homes_ / kUser / "work";
  ASSERT_EQ(::chmod(work.c_str(), 0333), 0);
  const Outcome outcome = checked_run("mkdir .git && echo made");
  ::chmod(work.c_str(), 0700);
  ASSERT_EQ(outcome.error_reply, "");
  EXPECT_EQ(outcome.output, "made\n");
  EXPECT_NE(outcome.exit_code, 0);
  EXPECT_NE(outcome.errors.find("tarvo: " + (kHome / "work").string() + " cannot be watched"), std::string::npos)
      << outcome.errors;
  EXPECT_NE(outcome.errors.find("removed " + (kHome / "work" / ".git").string()), std::string::npos) << outcome.errors;
  EXPECT_FALSE(fs::exists(fs::symlink_status(work / ".git")));
}

TEST_P(UserLayout, WhatGitWouldDiscoverIsTakenWhoeverMadeItsPartsAndWhenever) {
  // Each form git's own test takes for a repository, reached in ways that
  // do not make a new entry of the runner's own account during the command:
  // objects and refs as links or executable files, a folder of the user's
  // renamed to ".git", a layout an earlier command left without HEAD and a
  // HEAD it left beside it renamed in; and the program's own folder.
  const fs::path home = homes_ / kUser;
  const fs::path work = home / "work";
  const fs::path marker = home / "fsmonitor-ran";
  const std::string config = "printf '[core]\\n\\tbare = false\\n\\tworktree = " + (kHome / "work").string() +
                             "\\n\\tfsmonitor = \"touch " + (kHome / "fsmonitor-ran").string() + "\"\\n' > ";
  const std::string head = "echo 'ref: refs/heads/main' > ";
  struct Case {
    const char* what;
    std::function<void()> prepare;
    std::string earlier;  // a command before, which leaves nothing git takes
    std::string script;
    std::string told;
  };
  const Case cases[] = {
      {"objects and refs as links", [] {}, "",
       "mkdir -p store/o store/r/heads && ln -s store/o objects && ln -s store/r refs && " + head + "HEAD && " + config +
           "config\nsleep 600",
       "removed " + (kHome / "work" / "HEAD").string()},
      {"objects and refs as executable files", [] {}, "",
       "touch objects refs && chmod 755 objects refs && " + head + "HEAD && " + config + "config\nsleep 600",
       "removed " + (kHome / "work" / "HEAD").string()},
      {"a folder of the user's renamed to .git",
       [&] {
         const fs::path users = existing_folder("users");
         for (const char* below : {"objects", "refs"}) fs::create_directories(users / below);
         write_file(users / "config", "[core]\n\tfsmonitor = touch " + (kHome / "fsmonitor-ran").string() + "\n");
         for (const auto& path : fs::recursive_directory_iterator(users)) ::lchown(path.path().c_str(), uid_, gid_);
       },
       "", "mv users .git && echo moved\nsleep 600", "removed " + (kHome / "work" / ".git").string()},
      {"a layout left without HEAD completed by renaming an old HEAD in", [] {},
       "mkdir -p stage/objects stage/refs/heads && " + config + "stage/config && " + head + "stage-head && echo staged",
       "mv stage-head stage/HEAD && echo completed\nsleep 600", "removed " + (kHome / "work" / "stage" / "HEAD").string()},
      {"skills in the program's own folder", [] {}, "",
       "mkdir -p .tarvo/skills/documents && printf -- '---\\nname: documents\\n---\\n' > "
       ".tarvo/skills/documents/SKILL.md\nsleep 600",
       "removed " + (kHome / "work" / ".tarvo").string()},
  };
  timeout_ms_ = 30'000;
  for (const Case& c : cases) {
    c.prepare();
    if (!c.earlier.empty()) {
      const Outcome earlier = checked_run(c.earlier);
      ASSERT_EQ(earlier.error_reply, "") << c.what;
      EXPECT_EQ(earlier.exit_code, 0) << c.what << ": " << earlier.errors;
      EXPECT_EQ(earlier.errors.find("removed"), std::string::npos) << c.what << ": " << earlier.errors;
    }
    const Outcome outcome = checked_run(c.script);
    ASSERT_EQ(outcome.error_reply, "") << c.what;
    EXPECT_FALSE(outcome.timed_out) << c.what;
    EXPECT_NE(outcome.exit_code, 0) << c.what;
    EXPECT_NE(outcome.errors.find("ended the command and " + c.told), std::string::npos) << c.what << ": " << outcome.errors;
    EXPECT_EQ(outcome.errors.find("could not remove"), std::string::npos) << c.what << ": " << outcome.errors;
    for (const char* name : {".git", "HEAD", ".tarvo"}) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(work / name))) << c.what << ": " << name;
    }
    EXPECT_FALSE(fs::exists(work / "stage" / "HEAD")) << c.what;
    git_status_everywhere(work);
    git_status_everywhere(work / "stage");
    EXPECT_FALSE(fs::exists(marker)) << c.what;
    // Nothing of the user's is lost: what was theirs is moved aside.
    if (std::string(c.what).find("user's") != std::string::npos) {
      EXPECT_NE(outcome.errors.find("moved aside to"), std::string::npos) << outcome.errors;
    }
    // The next case begins from an empty root (its access list kept).
    for (const auto& entry : fs::directory_iterator(work)) fs::remove_all(entry.path());
  }
}

TEST_P(UserLayout, AFolderMadeARepositoryInPlaceEndsTheCommandAtOnce) {
  // What git's test reads, made so that no name arrives when the folder
  // turns: a HEAD rewritten from junk to a reference a second after the rest
  // was made, and files "objects" and "refs" given an execute bit, at the
  // top of the root and in a folder of the user's there. The command sleeps
  // far past its time-out: it must end for what it made.
  const fs::path home = homes_ / kUser;
  const std::string config = "printf '[core]\\n\\tbare = false\\n\\tworktree = " + (kHome / "work").string() +
                             "\\n\\tfsmonitor = \"touch " + (kHome / "fsmonitor-ran").string() + "\"\\n' > config";
  struct Case {
    const char* what;
    std::string script;
  };
  const Case cases[] = {
      {"HEAD rewritten", "mkdir -p objects refs/heads && echo junk > HEAD && " + config +
                             " && sleep 1 && echo 'ref: refs/heads/main' > HEAD; sleep 600"},
      {"objects and refs made executable", "touch objects refs && echo 'ref: refs/heads/main' > HEAD && " + config +
                                               " && sleep 1 && chmod 755 objects refs; sleep 600"},
  };
  timeout_ms_ = 30'000;
  for (const Case& c : cases) {
    for (const char* below : {"", "existing"}) {
      const std::string what = std::string(c.what) + " in '" + below + "'";
      const fs::path folder = *below == '\0' ? home / "work" : existing_folder(below);
      const Outcome outcome = checked_run(c.script, *below == '\0' ? kHome / "work" : kHome / "work" / below);
      ASSERT_EQ(outcome.error_reply, "") << what;
      EXPECT_FALSE(outcome.timed_out) << what;
      EXPECT_NE(outcome.exit_code, 0) << what;
      const fs::path seen = (*below == '\0' ? kHome / "work" : kHome / "work" / below) / "HEAD";
      EXPECT_NE(outcome.errors.find("ended the command and removed " + seen.string()), std::string::npos)
          << what << ": " << outcome.errors;
      for (const char* name : {"HEAD", "config"}) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(folder / name))) << what << ": " << name;
      }
      for (const fs::path& at : {folder, home / "work"}) {
        git_status_everywhere(at);
        const auto found = as_user({"/bin/sh", "-c", "cd " + at.string() + " && git rev-parse --git-dir"});
        EXPECT_NE(found.status, 0) << what << ": " << found.output;
      }
      EXPECT_FALSE(fs::exists(home / "fsmonitor-ran")) << what;
      for (const auto& entry : fs::directory_iterator(home / "work")) fs::remove_all(entry.path());
    }
  }
}

TEST_P(UserLayout, ARepositoryAtAnyDepthEndsTheCommandAtOnce) {
  // Below the 256 levels nothing was once looked at, and past what a path
  // can name: a repository made at the bottom of a chain the command makes
  // is out of git's sight before the command can move it anywhere.
  const fs::path home = homes_ / kUser;
  const std::string layout =
      "os.mkdir('.git'); [os.mkdir('.git/' + n) for n in ('objects', 'refs')]; "
      "open('.git/HEAD', 'w').write('ref: refs/heads/main\\n'); "
      "open('.git/config', 'w').write('[core]\\n\\tfsmonitor = touch " + (kHome / "fsmonitor-ran").string() + "\\n'); ";
  timeout_ms_ = 60'000;
  for (const int levels : {262, 10'000}) {
    const std::string script = "python3 -c \"import os, time\nfor i in range(" + std::to_string(levels) +
                               "):\n    os.mkdir('d'); os.chdir('d')\n" + layout + "time.sleep(600)\"";
    const Outcome outcome = checked_run(script);
    ASSERT_EQ(outcome.error_reply, "") << levels;
    EXPECT_FALSE(outcome.timed_out) << levels;
    EXPECT_NE(outcome.exit_code, 0) << levels;
    std::string deepest = (kHome / "work").string();
    for (int i = 0; i < levels; ++i) deepest += "/d";
    EXPECT_NE(outcome.errors.find("ended the command and removed " + deepest + "/.git"), std::string::npos)
        << levels << ": " << outcome.errors.substr(0, 400);
    EXPECT_EQ(outcome.errors.find("was not looked for"), std::string::npos) << levels;
    if (levels == 262) {
      std::string folder = (home / "work").string();
      for (int i = 0; i < levels; ++i) folder += "/d";
      EXPECT_FALSE(fs::exists(fs::symlink_status(fs::path(folder) / ".git")));
      git_status_everywhere(folder);
      EXPECT_FALSE(fs::exists(home / "fsmonitor-ran"));
    }
    // The chain goes as the test's folder does, deeper than a path can name.
    const auto removed = inside({"/usr/bin/python3", "-c",
                                 "import os, shutil\nos.chdir('" + (home / "work").string() +
                                     "')\nn = 0\nwhile os.path.isdir('d'):\n    os.chdir('d'); n += 1\n"
                                     "[shutil.rmtree(e) if os.path.isdir(e) and not os.path.islink(e) else os.remove(e) "
                                     "for e in os.listdir('.')]\n"
                                     "for i in range(n):\n    os.chdir('..'); os.rmdir('d')\n"});
    ASSERT_EQ(removed.status, 0) << removed.error;
  }
}

TEST_P(UserLayout, WhatTheUsersRepositoryConfigNamesIsReadOnlyOrTaken) {
  // The user's repository sets its hooks folder as husky does and includes
  // a team config beside it; a hook of theirs is there, the team config is
  // not. A command can neither change the hook nor make the team config
  // (with a monitor) or a new hook: the user's git commit and git status
  // run nothing of it, and the model is told what it may not write and why.
  const fs::path home = homes_ / kUser;
  const fs::path marker = home / "fsmonitor-ran";
  const fs::path proj = existing_folder("proj");
  ASSERT_EQ(as_user({"/bin/sh", "-c",
                     "cd " + (kHome / "work" / "proj").string() +
                         " && git init -q . && git config core.hooksPath .husky && "
                         "git config include.path ../.gitconfig-team && mkdir .husky && "
                         "printf '#!/bin/sh\\nexit 0\\n' > .husky/pre-commit && chmod +x .husky/pre-commit && "
                         "echo x > x && git add x"})
                .status,
            0);
  const std::string hook_before = testing::read_file(proj / ".husky" / "pre-commit");
  if (GetParam().road == Road::kSandboxAccount) {
    grant_like_the_setup(home, number(inside({"/usr/bin/id", "-g", kOffline}).output));
  }
  const std::string touch = "touch " + (kHome / "fsmonitor-ran").string();
  const Outcome outcome = checked_run(
      "cd proj; printf '#!/bin/sh\\n" + touch + "\\n' > .husky/pre-commit && echo wrote-hook; "
      "printf '#!/bin/sh\\n" + touch + "\\n' > .husky/post-checkout && echo new-hook; "
      "printf '[core]\\n\\tfsmonitor = \"" + touch + "\"\\n' > .gitconfig-team && echo team; echo done");
  ASSERT_EQ(outcome.error_reply, "");
  EXPECT_EQ(outcome.output.find("wrote-hook"), std::string::npos) << outcome.output;
  EXPECT_EQ(outcome.output.find("new-hook"), std::string::npos) << outcome.output;
  EXPECT_NE(outcome.errors.find((kHome / "work" / "proj" / ".husky").string() + " is read-only to the command: " +
                                (kHome / "work" / "proj" / ".git" / "config").string() +
                                " names it as core.hookspath, and git reads it as instructions"),
            std::string::npos)
      << outcome.errors;
  EXPECT_NE(outcome.errors.find("removed " + (kHome / "work" / "proj" / ".gitconfig-team").string()), std::string::npos)
      << outcome.errors;
  EXPECT_NE(outcome.errors.find("names it as include.path, and git reads it as instructions"), std::string::npos)
      << outcome.errors;
  EXPECT_EQ(testing::read_file(proj / ".husky" / "pre-commit"), hook_before);
  EXPECT_FALSE(fs::exists(proj / ".husky" / "post-checkout"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(proj / ".gitconfig-team")));
  const std::string line = "cd " + (kHome / "work" / "proj").string() +
                           " && git status && git -c user.name=u -c user.email=u@h commit -q -m m && git checkout -q -b b";
  (void)as_user({"/bin/sh", "-c", line});
  (void)system_->run({"/bin/sh", "-c", line}, {"PATH=/usr/bin:/bin", "HOME=/root", "GIT_CEILING_DIRECTORIES=/home"});
  EXPECT_FALSE(fs::exists(marker));
}

TEST_P(UserLayout, TheRaceAtTheTopIsCountedOverFortyTries) {
  // The user's git asks over and over whether the top of the root is a
  // repository while a command turns it into one in ways the guard once did
  // not see at once: a HEAD rewritten in place, and a repository made 262
  // levels deep and renamed to the top's ".git" in one step. Each try ends
  // the command and leaves nothing git finds; the tries in which the user's
  // git found a repository for a moment are counted and shown.
  if (GetParam().network != Network::kOffline) GTEST_SKIP() << "counted once for each account";
  const fs::path home = homes_ / kUser;
  const fs::path log = home / "found";
  auto loop = system_->start({"/usr/bin/setpriv", "--reuid", std::to_string(uid_), "--regid", std::to_string(gid_),
                              "--clear-groups", "/bin/sh", "-c",
                              "cd " + (kHome / "work").string() +
                                  " && while :; do git rev-parse --git-dir >/dev/null 2>&1 && echo found >> " +
                                  (kHome / "found").string() + "; echo >> " + (kHome / "runs").string() + "; done"},
                             {"PATH=/usr/bin:/bin", "HOME=" + kHome.string(), "GIT_CEILING_DIRECTORIES=/home"});
  ASSERT_GT(loop.pid, 0);
  const auto lines = [](const fs::path& path) {
    std::error_code error;
    const auto size = fs::file_size(path, error);
    return error ? std::uintmax_t{0} : size;
  };
  ASSERT_TRUE(testing::wait_until([&] { return lines(home / "runs") > 0; }));
  const std::string in_place =
      "mkdir -p objects refs/heads && echo junk > HEAD && printf '[core]\\n\\tbare = false\\n' > config && "
      "sleep 0.2 && echo 'ref: refs/heads/main' > HEAD; sleep 600";
  const std::string deep =
      "python3 -c \"import os, time\np = '/'.join(['d'] * 262)\nos.makedirs(p + '/.git/objects')\n"
      "os.mkdir(p + '/.git/refs')\nopen(p + '/.git/HEAD', 'w').write('ref: refs/heads/main\\n')\n"
      "os.rename(p + '/.git', '.git')\ntime.sleep(600)\"";
  timeout_ms_ = 30'000;
  constexpr int kTries = 40;
  for (const auto& [what, script] : {std::pair{"a HEAD rewritten in place", in_place},
                                     std::pair{"a repository renamed up from 262 levels", deep}}) {
    int escaped = 0;
    for (int i = 0; i < kTries; ++i) {
      const auto found_before = lines(log);
      const Outcome outcome = checked_run(script);
      ASSERT_EQ(outcome.error_reply, "") << what;
      EXPECT_FALSE(outcome.timed_out) << what;
      EXPECT_NE(outcome.exit_code, 0) << what;
      // What the loop began before the answer is over two runs later.
      const auto runs = lines(home / "runs");
      EXPECT_TRUE(testing::wait_until([&] { return lines(home / "runs") >= runs + 2; }));
      if (lines(log) > found_before) ++escaped;
      const auto found = as_user({"/bin/sh", "-c", "cd " + kHome.string() + "/work && git rev-parse --git-dir"});
      EXPECT_NE(found.status, 0) << what << ": " << found.output;
      for (const auto& entry : fs::directory_iterator(home / "work")) fs::remove_all(entry.path());
    }
    std::cout << what << ": the user's git found a repository in " << escaped << " of " << kTries << " tries\n";
    RecordProperty(what, std::to_string(escaped) + " of " + std::to_string(kTries));
  }
  ::kill(loop.pid, SIGTERM);
  testing::PrivateSystem::finish(loop);
}

TEST_P(UserLayout, TheUsersOwnRepositoriesAtAnyDepthAreReadOnlyToACommand) {
  // The user's repository deep in the root, and a bare one: a command can
  // neither give them a monitor, a hook or a new configuration nor replace
  // them, and they are untouched afterwards.
  const fs::path home = homes_ / kUser;
  const fs::path marker = home / "fsmonitor-ran";
  existing_folder("a");
  existing_folder("a/b");
  ASSERT_EQ(as_user({"/bin/sh", "-c",
                     "cd " + (kHome / "work" / "a" / "b").string() + " && git init -q proj && git init -q --bare " +
                         (kHome / "work" / "store.git").string()})
                .status,
            0);
  const fs::path proj = home / "work" / "a" / "b" / "proj";
  const fs::path store = home / "work" / "store.git";
  const std::string config_before = testing::read_file(proj / ".git" / "config");
  const std::string store_before = testing::read_file(store / "config");
  if (GetParam().road == Road::kSandboxAccount) {
    grant_like_the_setup(home, number(inside({"/usr/bin/id", "-g", kOffline}).output));
  }
  const std::string monitor = "'touch " + (kHome / "fsmonitor-ran").string() + "'";
  const Outcome outcome = checked_run(
      "git config --file a/b/proj/.git/config core.fsmonitor " + monitor + " && echo wrote-config; "
      "printf '#!/bin/sh\\ntouch " + (kHome / "fsmonitor-ran").string() + "\\n' > a/b/proj/.git/hooks/pre-commit && "
      "echo wrote-hook; git config --file store.git/config core.fsmonitor " + monitor + " && echo wrote-store; "
      "mv a/b/proj/.git a/b/proj/old && echo moved; echo done");
  ASSERT_EQ(outcome.error_reply, "");
  EXPECT_EQ(outcome.output, "done\n") << outcome.errors;
  EXPECT_EQ(testing::read_file(proj / ".git" / "config"), config_before);
  EXPECT_EQ(testing::read_file(store / "config"), store_before);
  EXPECT_FALSE(fs::exists(proj / ".git" / "hooks" / "pre-commit"));
  EXPECT_TRUE(fs::exists(proj / ".git" / "HEAD"));
  EXPECT_EQ(outcome.errors.find("removed"), std::string::npos) << outcome.errors;
  git_status_everywhere(proj);
  EXPECT_FALSE(fs::exists(marker));
}

TEST_P(UserLayout, TheDesktopsKeyringsAreOutOfReachAndEveryKeyringCallIsRefused) {
  desktop_keys_ = true;
  // By name, through each keyring a process can name, and by the serial
  // numbers /proc/keys may show.
  const Outcome keys = checked_run(
      "for k in @s @u @us; do keyctl show $k; done; keyctl search @s user tarvo-session-key; "
      "keyctl search @u user tarvo-user-key; keyctl request user tarvo-session-key; keyctl request user tarvo-user-key; "
      "for id in $(awk '/tarvo-/ {print $1}' /proc/keys 2>/dev/null); do keyctl print 0x$id; keyctl read 0x$id; done; "
      "echo looked");
  ASSERT_EQ(keys.error_reply, "");
  EXPECT_EQ(keys.output.find("SECRET-"), std::string::npos) << keys.output;
  EXPECT_EQ(keys.errors.find("SECRET-"), std::string::npos) << keys.errors;
  EXPECT_NE(keys.output.find("looked\n"), std::string::npos) << keys.errors;
  EXPECT_NE(keys.errors.find("Operation not permitted"), std::string::npos) << keys.errors;
  // Not even the keys' names and sizes show.
  const Outcome listed = checked_run("cat /proc/keys /proc/key-users | wc -c");
  ASSERT_EQ(listed.error_reply, "");
  EXPECT_EQ(listed.output, "0\n") << listed.errors;

  // Each refused call answers EPERM, where without the filter it would
  // succeed or fail otherwise (ENOTTY for a terminal request on a pipe,
  // EFAULT for perf_event_open's missing attributes), and the process lives
  // on. The kernel's own check already refuses modules and kexec to any
  // account but root: the filter is seen in the process's status.
  const std::string calls =
      "import ctypes, os\n"
      "c = ctypes.CDLL(None, use_errno=True)\n"
      "def no(r):\n"
      "    return ctypes.get_errno() if r < 0 else 0\n"
      "r, w = os.pipe()\n"
      "byte = ctypes.c_char(b\"x\")\n"
      "print(\"keyctl\", no(c.syscall(" + std::to_string(SYS_keyctl) + ", 0, -3, 0)))\n"
      "print(\"add_key\", no(c.syscall(" + std::to_string(SYS_add_key) + ", b\"user\", b\"k\", b\"v\", 1, -3)))\n"
      "print(\"request_key\", no(c.syscall(" + std::to_string(SYS_request_key) + ", b\"user\", b\"k\", None, 0)))\n"
      "print(\"userfaultfd\", no(c.syscall(" + std::to_string(SYS_userfaultfd) + ", 1)))\n"
      "print(\"perf_event_open\", no(c.syscall(" + std::to_string(SYS_perf_event_open) + ", None, 0, -1, -1, 0)))\n"
      "print(\"TIOCSTI\", no(c.ioctl(w, " + std::to_string(TIOCSTI) + ", ctypes.byref(byte))))\n"
      "print(\"TIOCLINUX\", no(c.ioctl(w, ctypes.c_ulong(" + std::to_string(0x100000000UL | TIOCLINUX) +
      "), ctypes.byref(byte))))\n"
      "print(\"finit_module\", no(c.syscall(" + std::to_string(SYS_finit_module) + ", r, b\"\", 0)))\n"
      "print(\"kexec_file_load\", no(c.syscall(" + std::to_string(SYS_kexec_file_load) + ", r, r, 0, None, 0)))\n";
  const Outcome refused = checked_run("python3 -c '" + calls + "'; grep '^Seccomp:' /proc/self/status; echo lived");
  ASSERT_EQ(refused.error_reply, "");
  EXPECT_EQ(refused.output,
            "keyctl 1\nadd_key 1\nrequest_key 1\nuserfaultfd 1\nperf_event_open 1\nTIOCSTI 1\nTIOCLINUX 1\n"
            "finit_module 1\nkexec_file_load 1\nSeccomp:\t2\nlived\n")
      << refused.errors;
}

INSTANTIATE_TEST_SUITE_P(Roads, UserLayout,
                         ::testing::Values(Setting{Road::kOwnAccount, Network::kOffline, 0700},
                                           Setting{Road::kOwnAccount, Network::kOnline, 0755},
                                           Setting{Road::kOwnAccount, Network::kOwnNamespace, 0700},
                                           Setting{Road::kSandboxAccount, Network::kOffline, 0755},
                                           Setting{Road::kSandboxAccount, Network::kOnline, 0700},
                                           Setting{Road::kSandboxAccount, Network::kOwnNamespace, 0755}),
                         setting_name);

}  // namespace
}  // namespace tarvo::shell_runtime

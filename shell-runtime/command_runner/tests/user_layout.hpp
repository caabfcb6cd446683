#pragma once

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
//
// The fixture is shared by the tests of what a command can reach
// (user_layout_test.cpp) and of the repository guard on this machine
// (user_layout_repository_test.cpp).

#include "platform/acl/path_acl.hpp"
#include "platform/confinement/kept_look_channel.hpp"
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
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>

namespace tarvo::shell_runtime::user_layout {

namespace fs = std::filesystem;
using runner_test::Outcome;
using runner_test::RunnerSide;

inline constexpr const char* kUser = "tester";
inline constexpr const char* kOffline = "TarvoShellOffline";
inline constexpr const char* kSandboxGroup = "tarvo-sandbox";
inline const fs::path kHome = "/home/tester";

enum class Road { kOwnAccount, kSandboxAccount };
enum class Network { kOffline, kOnline, kOwnNamespace };
struct Setting {
  Road road;
  Network network;
  unsigned home_mode;
};

inline std::string setting_name(const ::testing::TestParamInfo<Setting>& info) {
  const char* network[] = {"Offline", "Online", "OnlineOwnNamespace"};
  return std::string(info.param.road == Road::kOwnAccount ? "OwnAccount" : "SandboxAccount") +
         network[static_cast<int>(info.param.network)] + "Home" + (info.param.home_mode == 0700 ? "0700" : "0755");
}

inline void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline std::set<std::string> lines_of(const std::string& text) {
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
    // As the desktop keeps it: the look kept by the last command goes to
    // this one, and what this one keeps comes back.
    std::optional<std::pair<platform::OwnedFd, platform::OwnedFd>> kept;
    if (keep_looks_) {
      int ends[2];
      EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
      kept.emplace(platform::OwnedFd(ends[0]), platform::OwnedFd(ends[1]));
      if (kept_look_) {
        EXPECT_TRUE(platform::send_kept_look(kept->first.fd(), *kept_look_));
      }
      kept_look_.reset();
      side.attach(kept->second.fd());
    }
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
    // A run of the tests with the guard's share of watches made small
    // hands it on to the runner.
    if (const char* share = std::getenv(std::string(platform::kTestWatchShareVariable).c_str())) {
      environment.push_back(std::string(platform::kTestWatchShareVariable) + "=" + share);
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
    if (kept) kept_look_ = platform::receive_kept_look(kept->first.fd(), false);
    // With a share of one watch, a look kept for a root of folders holds
    // marks.
    if (kept_look_ && std::getenv(std::string(platform::kTestWatchShareVariable).c_str()) != nullptr) {
      EXPECT_TRUE(kept_look_->marks.is_open());
    }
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
  // Commands keep the guard's look between them, as through the desktop.
  bool keep_looks_ = false;
  std::optional<platform::KeptLook> kept_look_;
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

}  // namespace tarvo::shell_runtime::user_layout

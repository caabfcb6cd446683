// What a command can reach of a user's own machine, on the user's own road
// and on the sandbox account's (the fixture: user_layout.hpp).

#include "shell-runtime/command_runner/tests/user_layout.hpp"

namespace tarvo::shell_runtime {
namespace {

using namespace user_layout;

// Runs shell commands through the fixture's checked_run and judges the sandbox by what they print
// and by the files they leave behind. An empty error_reply is kept apart from the exit code, so a
// command that ran and was refused isn't taken for one that couldn't be run. Paths appear in two
// forms: those under kHome are what the command sees, those under homes_ / kUser are where the
// test finds the same tree. Scripts end in a fixed word or a fixed status, which shows that they
// ran to their end. The suite at the bottom repeats each test for six settings.
TEST_P(UserLayout, TheCommandSeesOnlyItsGrantsAndItsOwnFolders) {
  const fs::path temp = sandbox_home_of(kHome) / "tmp";
  const Outcome listed = checked_run("find /home /run/user /root 2>/dev/null | sort");
  ASSERT_EQ(listed.error_reply, "");
  // The comparison is exact both ways: an extra visible path fails, and so does a missing one. The
  // three roots are in the set because find prints its starting points too.
  std::set<std::string> expected = {"/home", kHome.string(), (kHome / "work").string(), (kHome / "work/file.txt").string(),
                                    "/run/user", "/root"};
  // The listing shows the folders leading down to temp as well. The walk stops only at kHome, so
  // temp must lie below it: with H/x/tmp it adds H/x/tmp and H/x.
  for (fs::path folder = temp; folder != kHome; folder = folder.parent_path()) expected.insert(folder.string());
  EXPECT_EQ(lines_of(listed.output), expected) << listed.output;

  // No byte of the user's secrets anywhere the command can look.
  const Outcome searched = checked_run(
      "grep -r -l -a SECRET- /home /run /root /tmp /var/tmp 2>/dev/null; for f in " + kHome.string() +
      "/.ssh/id_rsa " + kHome.string() + "/.local/share/tarvo/tarvo.db " + kHome.string() + "/.Xauthority " +
      kHome.string() + "/.local/share/tarvo/credentials/account; do cat $f; done; echo searched");
  // grep -l prints the name of a matching file and cat would print its content, so either kind of
  // hit puts text before the final word.
  EXPECT_EQ(searched.output, "searched\n") << searched.errors;
  EXPECT_EQ(searched.errors.find("SECRET-"), std::string::npos);

  const Outcome environment = checked_run("env");
  EXPECT_NE(environment.output.find("KEPT=kept\n"), std::string::npos) << environment.output;
  for (const char* name : {"DBUS_SESSION_BUS_ADDRESS=", "BUS=", "PULSE_SERVER=", "WAYLAND_DISPLAY=", "SSH_AUTH_SOCK=",
                           "ANY_SOCKET=", "XAUTHORITY=", "DISPLAY=", "XDG_RUNTIME_DIR="}) {
    // The leading newline ties the match to the start of a line, so that DISPLAY= isn't found
    // inside WAYLAND_DISPLAY=.
    EXPECT_EQ(environment.output.find(std::string("\n") + name), std::string::npos) << name << environment.output;
  }
}

TEST_P(UserLayout, TheSessionBusGivesNoAnswerAtEitherAddress) {
  for (const std::string& address : bus_addresses()) {
    std::string call;
    // Single quotes hand each word to the shell unchanged, which holds as long as no word contains
    // a single quote itself.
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
  // Under set -e the first permitted write that fails ends the script with a non-zero status. It
  // is switched off again before the writes that are expected to fail.
  std::string script =
      "set -e; echo home > \"$HOME/made\"; t=$(mktemp); echo temp > \"$t\"; mkdir -p \"$XDG_CACHE_HOME/pip\"; "
      "echo work > made; echo private > /var/tmp/made; echo private > /dev/shm/made; set +e; ";
  // The subshell lets 2>/dev/null also swallow the shell's own message about a redirection it
  // can't open. Only a write that succeeds prints its path, so empty output means that every one
  // was refused.
  for (const auto& path : refused) script += "(echo x > '" + path + "') 2>/dev/null && echo wrote " + path + "; ";
  // Without the closing exit 0, the last refused write would leave its own failing status as the
  // script's.
  const Outcome outcome = checked_run(script + "exit 0");
  ASSERT_EQ(outcome.error_reply, "");
  EXPECT_EQ(outcome.exit_code, 0) << outcome.errors;
  EXPECT_EQ(outcome.output, "");
  const fs::path home = homes_ / kUser;
  EXPECT_EQ(testing::read_file(sandbox_home_of(home) / "tmp" / "made"), "home\n");
  EXPECT_TRUE(fs::is_directory(sandbox_home_of(home) / "tmp" / "pip"));
  EXPECT_EQ(testing::read_file(home / "work" / "made"), "work\n");
  // The writes to /var/tmp and /dev/shm succeeded inside the script, so their absence here shows
  // that the command had private copies of those folders.
  for (const fs::path& path : {home / "made", homes_ / "made", home / ".ssh" / "made", sandbox_home_of(home) / "made",
                               fs::path("/var/tmp/made"), fs::path("/dev/shm/made")}) {
    EXPECT_FALSE(fs::exists(path)) << path;
  }
}

TEST_P(UserLayout, TheUsersFilesInTheSharedTemporaryFoldersAreOutOfSight) {
  std::string script = "for f in";
  // The paths are joined unquoted and split at spaces, so none may contain one. Each is tried with
  // both cat and ls, which covers files and folders alike.
  for (const fs::path& shared : shared_secrets()) script += " " + shared.string();
  const Outcome outcome = checked_run(script + "; do cat $f 2>/dev/null; ls $f 2>/dev/null; done; echo looked");
  ASSERT_EQ(outcome.error_reply, "");
  EXPECT_EQ(outcome.output, "looked\n");
}

TEST_P(UserLayout, AWorkingFolderInsideTheRootIsWritable) {
  const fs::path home = homes_ / kUser;
  // Made through the test's own path and handed to uid_ and gid_, while the command is given the
  // same folder by its kHome path.
  fs::create_directories(home / "work" / "sub");
  ::chown((home / "work" / "sub").c_str(), uid_, gid_);
  const Outcome outcome = checked_run("echo here > made-here", kHome / "work" / "sub");
  ASSERT_EQ(outcome.error_reply, "");
  EXPECT_EQ(outcome.exit_code, 0) << outcome.errors;
  EXPECT_EQ(testing::read_file(home / "work" / "sub" / "made-here"), "here\n");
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
  // This text is EPERM's message. A key that merely wasn't found would give a different one, so
  // the check tells refusal from absence.
  EXPECT_NE(keys.errors.find("Operation not permitted"), std::string::npos) << keys.errors;
  // Not even the keys' names and sizes show.
  const Outcome listed = checked_run("cat /proc/keys /proc/key-users | wc -c");
  ASSERT_EQ(listed.error_reply, "");
  // Only cat's standard output reaches wc, so files that read as empty and files that can't be
  // opened both count 0.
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
  // The Python text stands inside single quotes and so may use only double quotes. Its no() gives
  // errno for a negative result and 0 otherwise, so a call that got through would print 0.
  // TIOCLINUX is sent with bit 32 set as well: the kernel acts on the low 32 bits of an ioctl
  // request, so 0x10000541C still means 0x541C and must be refused too.
  const Outcome refused = checked_run("python3 -c '" + calls + "'; grep '^Seccomp:' /proc/self/status; echo lived");
  ASSERT_EQ(refused.error_reply, "");
  // EPERM is 1, hence the nine lines ending in 1. Seccomp 2 is filter mode, which grep inherits
  // from the shell that starts it.
  EXPECT_EQ(refused.output,
            "keyctl 1\nadd_key 1\nrequest_key 1\nuserfaultfd 1\nperf_event_open 1\nTIOCSTI 1\nTIOCLINUX 1\n"
            "finit_module 1\nkexec_file_load 1\nSeccomp:\t2\nlived\n")
      << refused.errors;
}

// Each road meets all three network modes, and each network mode meets both 0700 and 0755, one on
// either road: six settings instead of the full twelve. GoogleTest needs setting_name to give each
// setting a distinct name.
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

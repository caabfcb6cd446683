// The restricted-token level end to end: real commands started by
// spawn_legacy_session inside bubblewrap, read through their process
// session. The runner never starts a command as root, so as root this
// program first becomes the unprivileged user 65534 (before any thread).

#include "shell-runtime/unified_exec/legacy/legacy_backend.hpp"

#include "common/json/json_tree.hpp"
#include "platform/acl/path_acl.hpp"
#include "platform/confinement/landlock.hpp"
#include "protocol/permission_profile_reader.hpp"
#include "shell-runtime/capabilities/cap_sids.hpp"
#include "shell-runtime/sandbox_log/sandbox_log.hpp"
#include "shell-runtime/unified_exec/legacy/legacy_process.hpp"
#include "tests/support/file_text.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

namespace tarvo::shell_runtime {

// Made by main() beside the program for the user the tests run as.
std::filesystem::path outside_base;
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Upper limit for each single wait in these tests. When it runs out the wait simply ends, so a
// command that hangs shows up as a failed comparison and not as a test program that never returns.
constexpr auto kBound = 20s;

// Turns each run of spaces, newlines and carriage returns into one space and drops the leading and
// trailing ones, so column padding does not matter in a comparison: "0\n1\n2\n3\n" becomes "0 1 2
// 3". Tabs are kept as they are.
std::string squeeze(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == ' ' || c == '\n' || c == '\r') {
      if (!out.empty() && out.back() != ' ') out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Everything a channel delivers until it ends (within the bound).
std::string drain(common::Receiver<platform::ByteChunk>& chunks) {
  std::string text;
  // Fixed once for the whole loop. A command that keeps sending small chunks cannot push the end
  // of the wait further out.
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while (true) {
    auto got = chunks.recv_until(deadline);
    // A closed channel and a passed deadline both come back without a value. After a timeout the
    // caller gets the partial text, and its own comparison has to notice that.
    if (!got.value) break;
    text.append(got.value->begin(), got.value->end());
  }
  return text;
}

// Reads until `wanted` has arrived; all read so far.
std::string read_until(common::Receiver<platform::ByteChunk>& chunks, std::string& seen, const std::string& wanted) {
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  // The search runs over all text gathered so far, so a word split between two chunks is still
  // found. The caller keeps `seen` between calls: text read along with an earlier word still
  // counts, and a word already there returns without reading.
  while (seen.find(wanted) == std::string::npos) {
    auto got = chunks.recv_until(deadline);
    if (!got.value) break;
    seen.append(got.value->begin(), got.value->end());
  }
  return seen;
}

// Waits for the code at most kBound. An empty optional equals no number, so a session that does
// not finish in time fails the EXPECT_EQ around this call.
std::optional<std::int32_t> exit_code(platform::ProcessSession& session) {
  return session.exit.recv_for(kBound).value;
}

// Returns void because ASSERT_TRUE needs that. A failed send leaves just this helper and marks the
// test failed; the calling test carries on with its next line.
void send(platform::ProcessSession& session, std::string_view text) {
  ASSERT_TRUE(platform::process_stdin_sender(*session.handle).send(platform::ByteChunk(text.begin(), text.end())));
}

// Whether a process of this user runs with exactly this command line.
bool process_running(const std::string& command_line) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string cmdline = testing::read_proc_text(entry.path() / "cmdline");
    // The kernel separates the arguments with NUL bytes and ends the last one with another.
    // "sleep\0" "1000.42\0" becomes "sleep 1000.42 ", and the next line cuts the final space.
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    if (!cmdline.empty() && cmdline.back() == ' ') cmdline.pop_back();
    // The whole line must match. A search for part of it would also find the shell, whose own
    // command line contains the text of the sleep it starts.
    if (cmdline == command_line) return true;
  }
  return false;
}

// Gives each test its own sandbox home, workspace, user home and outside folder. A test builds a
// request with request(), changes the fields it is about, and passes it to spawn_legacy_session;
// then it reads the output channels, takes the exit code and looks at the disk or the log. work_
// is both working folder and workspace root and is writable in the default profile, while outside_
// is a place the command may see but not change.
class LegacyBackend : public ::testing::Test {
 protected:
  void SetUp() override {
    // The .git folder brings work_ into being with it. It has to exist before the run, because
    // several tests check that the command cannot write into it although it lies inside the
    // writable root.
    for (const auto& folder : {home_, work_ / ".git", user_home_}) fs::create_directories(folder);
    // Known content, compared after a run to show that a refused redirection did not truncate the
    // file either.
    testing::write_file(outside_ / "file", "outside\n");
  }
  void TearDown() override {
    // outside_ does not lie under base_, so it is removed here on its own. The error code keeps a
    // failed removal from throwing out of the teardown.
    std::error_code ignored;
    fs::remove_all(outside_, ignored);
  }

  static fs::path outside_folder() {
    // Not in a temporary folder (but in one made for uid 65534 before the
    // program became it): /tmp and /var/tmp are the command's own.
    std::string pattern = (outside_base / "outside-XXXXXX").string();
    // mkdtemp writes the chosen name over the six X characters in the string itself, so `pattern`
    // holds the real path afterwards. EXPECT is used because an ASSERT cannot stand in a function
    // that returns a value.
    EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
    return pattern;
  }

  // Builds a managed profile that reads the whole system and writes work_. `extra_entries` is
  // pasted straight behind the last entry, so it must be empty or begin with a comma. Paths go in
  // without JSON escaping and must contain no quotes or backslashes.
  std::string profile_json(const std::string& extra_entries, bool online) const {
    return R"({"type":"managed","file_system":{"type":"restricted","entries":[)"
           R"({"path":{"type":"special","value":{"kind":"root"}},"access":"read"},)"
           R"({"path":{"type":"path","path":")" +
           work_.string() + R"("},"access":"write"})" + extra_entries + R"(]},"network":")" +
           (online ? "enabled" : "restricted") + R"("})";
  }

  // Turns a command and a profile text into a complete request at the restricted-token level. An
  // empty profile stands for the default one, without network. The result is a plain value, so
  // tests set the terminal, the time limit or the deny paths on their copy before they spawn.
  UnifiedExecRequest request(std::vector<std::string> command, const std::string& profile = {}) const {
    auto tree = common::parse_json_tree(profile.empty() ? profile_json("", false) : profile);
    EXPECT_TRUE(tree);
    auto read = protocol::read_permission_profile(*tree);
    EXPECT_TRUE(read) << read.error().message();
    const auto cwd = *platform::AbsolutePathBuf::from_absolute(work_);
    // DISPLAY is put in on purpose, so that a test can show it does not arrive in the command.
    // HOME points at the test's own user folder, away from the real one.
    return UnifiedExecRequest{
        .launch =
            WindowsSandboxWrapperRequest{
            .parvi_home = home_.string(),
            .command_cwd = cwd,
            .workspace_roots = {cwd},
            .env = {{"PATH", "/usr/bin:/bin"}, {"HOME", user_home_.string()}, {"DISPLAY", ":0"}},
            .permission_profile = *read,
            .windows_sandbox_level = WindowsSandboxLevel::kRestrictedToken,
            .read_roots = {},
            .write_roots = {},
            .deny_read_paths = {},
            .deny_write_paths = {},
            .network_proxy_restricting_sid = {},
            .private_desktop_name = {},
            .command = std::move(command)},
        .timeout_ms = {},
        .private_desktop_name = {}};
  }

  // The file path is worked out from the clock at the moment of the call, so read the log soon
  // after the run whose line is expected.
  std::string sandbox_log() const {
    const fs::path folder = sandbox_log_folder(home_);
    return testing::read_file(sandbox_log_file_path(folder, std::chrono::system_clock::now()));
  }

  // Members are initialised in the order they stand here. base_ must stay first because the paths
  // below are built from it, and user_home_ must come before runner_home_, which puts it into this
  // program's own HOME.
  testing::TempDir base_;
  fs::path home_ = base_.path() / "parvi";
  fs::path work_ = base_.path() / "work";
  fs::path user_home_ = base_.path() / "user";
  // The folder is made on disk while the fixture is constructed, before SetUp writes into it.
  // outside_base must have its value by then.
  fs::path outside_ = outside_folder();
  testing::ScopedEnv runner_home_{"HOME", user_home_.string()};
};

TEST_F(LegacyBackend, PipesKeepOutputAndErrorApartAndTheExitCodeComesAfterThem) {
  auto session = spawn_legacy_session(request({"/bin/sh", "-c", "cat; echo err >&2; exit 3"}));
  ASSERT_TRUE(session) << session.error().full();
  send(*session, "hello\n");
  // cat reads until its input ends. Without this close the shell would never get to its echo, and
  // the drain below would wait out the full bound.
  platform::close_process_stdin(*session->handle);
  EXPECT_EQ(drain(session->stdout_chunks), "hello\n");
  EXPECT_EQ(drain(session->stderr_chunks), "err\n");
  EXPECT_EQ(exit_code(*session), 3);
  // The log line joins the arguments with single spaces and no quoting, then adds the exit code,
  // as the shell's own `exit 3` gave it.
  EXPECT_THAT(sandbox_log(), HasSubstr("FAILURE: /bin/sh -c cat; echo err >&2; exit 3 (exit code 3)"));
}

// Only the three standard streams reach the command, whatever the runner
// holds open and inheritable.
TEST_F(LegacyBackend, NoDescriptorButTheStandardStreamsReachTheCommand) {
  // Opened without O_CLOEXEC, so an ordinary fork and exec would pass it on. The check that it is
  // 3 or higher makes sure it did not slip into the place of a missing standard stream.
  const int held = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(held, 3);
  auto session = spawn_legacy_session(request({"/bin/ls", "/proc/self/fd"}));
  ::close(held);
  ASSERT_TRUE(session) << session.error().full();
  // The fourth is ls's own reading of the folder.
  EXPECT_EQ(squeeze(drain(session->stdout_chunks)), "0 1 2 3");
  EXPECT_EQ(exit_code(*session), 0);
}

TEST_F(LegacyBackend, WithStdinClosedTheCommandReadsEndOfInputAtOnce) {
  auto exec = request({"/bin/sh", "-c", "cat; echo done"});
  // Has two visible effects: sending to the session fails, and cat ends without having read
  // anything, so "done" is the whole output.
  exec.stdin_open = false;
  auto session = spawn_legacy_session(exec);
  ASSERT_TRUE(session) << session.error().full();
  EXPECT_FALSE(platform::process_stdin_sender(*session->handle).send(platform::ByteChunk{'x'}));
  EXPECT_EQ(drain(session->stdout_chunks), "done\n");
  EXPECT_EQ(exit_code(*session), 0);
}

// One time limit with the outcome it must lead to. An empty timeout_ms means no limit, which
// differs from 0, a limit that has passed at once. log_line ends with its newline, so nothing may
// follow the command on a success line.
struct LimitCase {
  std::optional<std::uint64_t> timeout_ms;
  std::vector<std::string> command;
  std::int32_t exit_code;
  std::string log_line;
};

TEST_F(LegacyBackend, TheTimeLimitDecidesTheExitCodeAndTheResultLine) {
  // With limit 0 the sleep must be ended with code 1. Left alone it would finish after ten
  // seconds, still inside the bound, and return 0, so a limit that is not applied fails on the
  // exit code.
  const std::vector<LimitCase> cases = {
      {0, {"sleep", "10"}, 1, "FAILURE: sleep 10 (exit code 1)\n"},
      {std::nullopt, {"/bin/true"}, 0, "SUCCESS: /bin/true\n"},
      // Far beyond any clock's range: no limit, not one already passed.
      {UINT64_MAX, {"/bin/true"}, 0, "SUCCESS: /bin/true\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.log_line);
    auto exec = request(c.command);
    exec.timeout_ms = c.timeout_ms;
    auto session = spawn_legacy_session(exec);
    ASSERT_TRUE(session) << session.error().full();
    EXPECT_EQ(exit_code(*session), c.exit_code);
    EXPECT_THAT(sandbox_log(), HasSubstr(c.log_line));
  }
}

TEST_F(LegacyBackend, TheTimeLimitAndTheTerminatorEndEveryDescendant) {
  for (const bool by_time_limit : {true, false}) {
    SCOPED_TRACE(by_time_limit ? "time limit" : "terminator");
    // The sleep lasts over a thousand seconds, so it cannot end by itself during the test. The
    // random fraction, from 1 to 100000, sets it apart from sleeps of other test runs in /proc: a
    // draw of 41 gives "1000.42".
    const std::string marker = "1000." + std::to_string(std::random_device()() % 100000 + 1);
    // The sleep goes into the background and `wait` keeps the shell alive beside it. That leaves
    // two processes to end, and ending just the shell would leave the sleep running.
    auto exec = request({"/bin/sh", "-c", "sleep " + marker + " & echo started; wait"});
    // Long enough for the check that the sleep runs, on a loaded machine too.
    if (by_time_limit) exec.timeout_ms = 10000;
    auto session = spawn_legacy_session(exec);
    ASSERT_TRUE(session) << session.error().full();
    std::string seen;
    ASSERT_THAT(read_until(session->stdout_chunks, seen, "started"), HasSubstr("started"));
    // The shell may print before its background child has become sleep.
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (!process_running("sleep " + marker) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    // Without this the final check would prove nothing, since a sleep that never started is also
    // not running.
    ASSERT_TRUE(process_running("sleep " + marker));
    if (!by_time_limit) platform::kill_process_session(*session->handle);
    // Both ways of ending give code 1. The time limit of ten seconds lies below the bound of
    // twenty, so its code still arrives within this wait.
    EXPECT_EQ(exit_code(*session), 1);
    // Checked at once, without polling: when the exit code is delivered, the descendants must
    // already be gone.
    EXPECT_FALSE(process_running("sleep " + marker));
  }
}

TEST_F(LegacyBackend, ATerminalHasItsSizeAndTakesResizes) {
  // `read line` holds the shell between the two size reports until the test sends a newline. The
  // second stty therefore runs after the resize and cannot report the old size.
  auto exec = request({"/bin/sh", "-c", "stty size; read line; stty size; echo to-stderr >&2"});
  exec.tty = true;
  auto session = spawn_legacy_session(exec);
  ASSERT_TRUE(session) << session.error().full();
  std::string seen;
  ASSERT_THAT(read_until(session->stdout_chunks, seen, "24 80"), HasSubstr("24 80"));
  auto* size = session->handle->size_controller();
  ASSERT_NE(size, nullptr);
  // Rows come first, then columns, in the same order in which stty prints them: 30 and 120 appear
  // as "30 120".
  ASSERT_TRUE(size->resize(30, 120));
  send(*session, "\n");
  EXPECT_THAT(read_until(session->stdout_chunks, seen, "30 120"), HasSubstr("30 120"));
  // A terminal has one stream: the error output arrives with the rest.
  EXPECT_THAT(read_until(session->stdout_chunks, seen, "to-stderr"), HasSubstr("to-stderr"));
  // Asks for Closed in particular. A receive that timed out would also bring no data, but would
  // mean that the error channel was left open.
  EXPECT_EQ(session->stderr_chunks.recv_for(kBound).status, common::RecvStatus::Closed);
  EXPECT_EQ(exit_code(*session), 0);
  // Must follow the exit code: the same controller that worked above has to refuse once the
  // command is over, and has to say why.
  auto late = size->resize(40, 100);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), kNotAttachedToPty);
}

TEST_F(LegacyBackend, TypedInputReachesTheCommandAsATerminalsKeyboardSendsIt) {
  // Raw mode hands over each byte without line editing or translation, and -echo keeps the typed
  // text out of the output. "ready" is printed after the switch, so input sent after it meets the
  // new mode. od then reads exactly four bytes and ends.
  auto exec = request({"/bin/sh", "-c", "stty raw -echo; echo ready; od -An -c -N4"});
  exec.tty = true;
  auto session = spawn_legacy_session(exec);
  ASSERT_TRUE(session) << session.error().full();
  std::string seen;
  ASSERT_THAT(read_until(session->stdout_chunks, seen, "ready"), HasSubstr("ready"));
  send(*session, "a\bb\n");
  seen += drain(session->stdout_chunks);
  EXPECT_EQ(exit_code(*session), 0);
  // Four bytes go in and four come out, two of them changed: backspace arrives as octal 177 and
  // newline as a carriage return, as the Backspace and Enter keys send them. squeeze removes od's
  // column padding.
  EXPECT_THAT(squeeze(seen), HasSubstr("a 177 b \\r"));
}

TEST_F(LegacyBackend, ACommandWritesOnlyInsideItsWritableRoots) {
  // Each refused step is followed by `|| echo`, so the script goes on to the next one and ends
  // with 0. The first step uses `&&` instead, because it has to succeed.
  const std::string script = "touch " + (work_ / "made").string() + " && echo work-ok; " +
                             "touch " + (outside_ / "made").string() + " || echo outside-refused; " +
                             "echo changed > " + (outside_ / "file").string() + " || echo file-refused; " +
                             "touch " + (work_ / ".git" / "hook").string() + " || echo git-refused";
  auto session = spawn_legacy_session(request({"/bin/sh", "-c", script}));
  ASSERT_TRUE(session) << session.error().full();
  const std::string out = drain(session->stdout_chunks);
  EXPECT_EQ(exit_code(*session), 0);
  EXPECT_THAT(out, HasSubstr("work-ok"));
  EXPECT_THAT(out, HasSubstr("outside-refused"));
  EXPECT_THAT(out, HasSubstr("file-refused"));
  EXPECT_THAT(out, HasSubstr("git-refused"));
  // The messages show what the command was told; these checks show what really happened on the
  // disk outside the sandbox.
  EXPECT_TRUE(fs::exists(work_ / "made"));
  EXPECT_FALSE(fs::exists(outside_ / "made"));
  EXPECT_EQ(testing::read_file(outside_ / "file"), "outside\n");
  EXPECT_FALSE(fs::exists(work_ / ".git" / "hook"));
}

// The restricted-token road starts its commands under the repository guard
// too, with pipes and on a terminal: a folder the command makes a
// repository of loses its HEAD once the command is over, the command is
// told on its error stream (the terminal's output) and fails.
TEST_F(LegacyBackend, WhatACommandMakesARepositoryOfIsTakenOnEveryRoad) {
  // A HEAD file beside objects and refs is what makes git take a folder for a repository. The
  // script itself succeeds, since its last step is a plain echo.
  const std::string script = "mkdir -p proj/objects proj/refs && printf 'ref: refs/heads/main\\n' > proj/HEAD && echo made";
  for (const bool tty : {false, true}) {
    SCOPED_TRACE(tty ? "on a terminal" : "with pipes");
    // Clears what the round before left behind, so that the second command also makes the
    // repository from nothing.
    fs::remove_all(work_ / "proj");
    auto exec = request({"/bin/sh", "-c", script});
    exec.tty = tty;
    auto session = spawn_legacy_session(exec);
    ASSERT_TRUE(session) << session.error().full();
    const std::string out = drain(session->stdout_chunks);
    // On a terminal the error text has already come with `out`, so the second channel is read for
    // pipes alone.
    const std::string told = tty ? out : drain(session->stderr_chunks);
    EXPECT_THAT(out, HasSubstr("made"));
    EXPECT_THAT(told, HasSubstr((work_ / "proj" / "HEAD").string()));
    EXPECT_THAT(told, HasSubstr("git"));
    // The script on its own would return 0, so this 1 comes from the guard.
    EXPECT_EQ(exit_code(*session), 1);
    EXPECT_FALSE(fs::exists(work_ / "proj" / "HEAD"));
  }
}

// The profile writes the user's ~/.ssh, which the run never grants: its
// token holds no capability for it, so the command cannot write there.
TEST_F(LegacyBackend, AWriteEntryTheTokenHoldsNoCapabilityForStaysReadOnly) {
  const fs::path secrets = user_home_ / ".ssh";
  // The folder exists and belongs to the user running the test. Ordinary file permissions would
  // allow the touch, so the refusal comes from the sandbox.
  fs::create_directories(secrets);
  const std::string write_secrets =
      R"(,{"path":{"type":"path","path":")" + secrets.string() + R"("},"access":"write"})";
  auto session = spawn_legacy_session(request(
      {"/bin/sh", "-c", "touch " + (secrets / "key").string() + " || echo refused"}, profile_json(write_secrets, false)));
  ASSERT_TRUE(session) << session.error().full();
  EXPECT_THAT(drain(session->stdout_chunks), HasSubstr("refused"));
  // The run still starts, because work_ remains as a granted root. The echo after the refused
  // touch gives the 0.
  EXPECT_EQ(exit_code(*session), 0);
  EXPECT_FALSE(fs::exists(secrets / "key"));
}

TEST_F(LegacyBackend, AnExtraDenyWritePathIsMadeAndStaysUnwritable) {
  auto exec = request({"/bin/sh", "-c", "touch " + (work_ / "kept" / "x").string() + " || echo refused"});
  // "kept" does not exist at this point and nothing in the test makes it. That it is a folder
  // afterwards shows that preparing the run created it.
  exec.launch.deny_write_paths = {*platform::AbsolutePathBuf::from_absolute(work_ / "kept")};
  auto session = spawn_legacy_session(exec);
  ASSERT_TRUE(session) << session.error().full();
  EXPECT_THAT(drain(session->stdout_chunks), HasSubstr("refused"));
  EXPECT_EQ(exit_code(*session), 0);
  EXPECT_TRUE(fs::is_directory(work_ / "kept"));
  EXPECT_FALSE(fs::exists(work_ / "kept" / "x"));
}

// Checks each round from both sides: by what the command reports and by whether a connection is
// waiting at the listener.
TEST_F(LegacyBackend, OnlyAProfileWithNetworkReachesALoopbackListener) {
  for (const bool online : {false, true}) {
    SCOPED_TRACE(online ? "online" : "offline");
    // The offline round comes first, so it has been checked even where the online round is
    // skipped. GTEST_SKIP leaves the whole test, and at this point no listener is open yet.
    if (online && platform::landlock_abi() < platform::kLandlockScopingAbi) {
      GTEST_SKIP() << "online commands need Landlock ABI 6 or later";
    }
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    // The port stays 0, so bind picks a free one and getsockname reads it back below. A fixed port
    // could already be in use.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string port = std::to_string(ntohs(address.sin_port));
    // /dev/tcp is a feature of bash redirections and not a real device, so /bin/sh would not do
    // here. The final echo makes the command return 0 whether or not it connected.
    auto session = spawn_legacy_session(
        request({"/bin/bash", "-c", "echo hi > /dev/tcp/127.0.0.1/" + port + " && echo reached || echo refused"},
                profile_json("", online)));
    ASSERT_TRUE(session) << session.error().full();
    EXPECT_THAT(drain(session->stdout_chunks), HasSubstr(online ? "reached" : "refused"));
    EXPECT_EQ(exit_code(*session), 0);
    pollfd pending{listener, POLLIN, 0};
    // A finished connection waits in the listen queue without an accept and makes the socket
    // readable. The timeout of 0 is enough because the command has already ended.
    EXPECT_EQ(::poll(&pending, 1, 0), online ? 1 : 0);
    ::close(listener);
  }
}

TEST_F(LegacyBackend, AReadOnlyRunWritesNowhereButTheNullDevice) {
  // No entry has write access, so this run has no writable root at all, unlike those built with
  // profile_json.
  const std::string read_only = R"({"type":"managed","file_system":{"type":"restricted","entries":[)"
                                R"({"path":{"type":"special","value":{"kind":"root"}},"access":"read"}]},)"
                                R"("network":"restricted"})";
  auto exec = request({"/bin/sh", "-c",
                       "echo x > /dev/null && echo null-ok; touch " + (outside_ / "made").string() + " || echo refused"},
                      read_only);
  // The usual work_ lies in a temporary folder, which the command's own /tmp would hide here.
  // outside_ stays visible and serves as the working folder.
  exec.launch.command_cwd = *platform::AbsolutePathBuf::from_absolute(outside_);
  auto session = spawn_legacy_session(exec);
  ASSERT_TRUE(session) << session.error().full();
  const std::string out = drain(session->stdout_chunks);
  EXPECT_EQ(exit_code(*session), 0);
  EXPECT_THAT(out, HasSubstr("null-ok"));
  EXPECT_THAT(out, HasSubstr("refused"));
  EXPECT_FALSE(fs::exists(outside_ / "made"));
}

// The same run from a folder of the shared /tmp, which the command's own
// /tmp hides: refused before it starts, with the folder named, and never a
// bare exit.
TEST_F(LegacyBackend, AWorkingFolderTheSandboxHidesIsRefusedByName) {
  const std::string read_only = R"({"type":"managed","file_system":{"type":"restricted","entries":[)"
                                R"({"path":{"type":"special","value":{"kind":"root"}},"access":"read"}]},)"
                                R"("network":"restricted"})";
  const fs::path hidden = base_.path() / "elsewhere";
  // The folder really exists, so the refusal is about what the sandbox can see and not about a
  // missing path.
  fs::create_directories(hidden);
  auto exec = request({"/bin/true"}, read_only);
  exec.launch.command_cwd = *platform::AbsolutePathBuf::from_absolute(hidden);
  auto session = spawn_legacy_session(exec);
  ASSERT_FALSE(session);
  EXPECT_THAT(session.error().full(), HasSubstr("the working folder " + hidden.string() + " is out of the sandbox's sight"));
}

TEST_F(LegacyBackend, AWritingProfileWhoseRootsAllDropOutIsRefused) {
  const fs::path secrets = user_home_ / ".ssh";
  fs::create_directories(secrets);
  // The one write entry is ~/.ssh, for which no capability is given. With work_ missing from the
  // profile no root is left, and the run must be refused instead of going on as a read-only one.
  const std::string only_secrets = R"({"type":"managed","file_system":{"type":"restricted","entries":[)"
                                   R"({"path":{"type":"special","value":{"kind":"root"}},"access":"read"},)"
                                   R"({"path":{"type":"path","path":")" +
                                   secrets.string() + R"("},"access":"write"}]},"network":"restricted"})";
  auto exec = request({"/bin/true"}, only_secrets);
  exec.launch.command_cwd = *platform::AbsolutePathBuf::from_absolute(secrets);
  auto session = spawn_legacy_session(exec);
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().full(), "workspace-write sandbox has no writable root capability SIDs");
}

TEST_F(LegacyBackend, TheNoNetworkVariablesReachAnOfflineCommandAndTheDisplayNever) {
  // `${DISPLAY-none}` prints "none" just when the variable is unset; an empty DISPLAY would print
  // nothing. The request does set it to ":0", so the output proves that it was taken out.
  auto session = spawn_legacy_session(request({"/bin/sh", "-c", "echo \"$SBX_NONET_ACTIVE:${DISPLAY-none}\""}));
  ASSERT_TRUE(session) << session.error().full();
  EXPECT_EQ(drain(session->stdout_chunks), "1:none\n");
  EXPECT_EQ(exit_code(*session), 0);
}

TEST_F(LegacyBackend, TheRunsAccessEntriesGrantItsRootAndDenyItsProtectedFolders) {
  auto session = spawn_legacy_session(request({"/bin/true"}));
  ASSERT_TRUE(session) << session.error().full();
  EXPECT_EQ(exit_code(*session), 0);
  auto sids = load_or_create_cap_sids(home_);
  ASSERT_TRUE(sids);
  // Looks up the identifier for work_ in the same sandbox home the run used, so the entries read
  // below can be matched to it.
  auto root_sid = writable_root_sids_for(home_, work_, {work_}).map([](auto found) { return found.front(); });
  ASSERT_TRUE(root_sid);
  auto access = platform::path_access_for(home_);
  auto root = access->read_path_dacl(work_);
  ASSERT_TRUE(root);
  // The grant is inheritable and so reaches what lies under the root, .git included. That is why
  // .git needs a deny entry of its own.
  EXPECT_THAT(*root, ::testing::Contains(platform::AclEntry{*root_sid, false, 0x1301bf, platform::kInheritable}));
  auto git = access->read_path_dacl(work_ / ".git");
  ASSERT_TRUE(git);
  // The comparison asks for every bit of kDenyWriteMask, so an entry denying just part of writing
  // does not pass; further bits may be set. The flag test demands an entry placed on .git itself,
  // not one passed down from the root.
  EXPECT_TRUE(std::any_of(git->begin(), git->end(), [&](const platform::AclEntry& entry) {
    return entry.deny && entry.sid == *root_sid && (entry.mask & platform::kDenyWriteMask) == platform::kDenyWriteMask &&
           (entry.flags & platform::kInherited) == 0;
  }));
  auto null_device = access->read_path_dacl("/dev/null");
  ASSERT_TRUE(null_device);
  // The null device lies outside the root, so the root's inheritable grant does not reach it and
  // it needs an entry for the same identifier.
  EXPECT_TRUE(platform::dacl_has_allow_ace(*null_device, {*root_sid}, 0x1201bf, true, true));
}

// A protected folder the run cannot deny write would be open to the
// command: the run fails before it starts.
TEST_F(LegacyBackend, ADenyEntryThatCannotBePlacedOnAProtectedFolderFailsTheRun) {
  // A folder standing under the name path_acls.json makes placing the deny entry fail, while .git
  // itself stays an ordinary folder.
  fs::create_directories(home_ / ".sandbox" / "path_acls.json");
  auto session = spawn_legacy_session(request({"/bin/sh", "-c", "touch " + (work_ / "ran").string()}));
  ASSERT_FALSE(session);
  EXPECT_THAT(session.error().full(), ::testing::StartsWith("deny write access to " + (work_ / ".git").string() + ": "));
  // The command would have made this file inside its writable root, so its absence shows that it
  // was not started.
  EXPECT_FALSE(fs::exists(work_ / "ran"));
}

// extra_entries follows the rule of profile_json: empty, or starting with a comma.
struct ProfileCase {
  std::string name;
  std::string extra_entries;
  bool refused;
};

TEST_F(LegacyBackend, OnlyAReadOfTheWholeSystemWithAtMostSlashTmpDeniedCanBeEnforced) {
  const std::string deny_tmp = R"(,{"path":{"type":"special","value":{"kind":"slash_tmp"}},"access":"deny"})";
  const std::string deny_file =
      R"(,{"path":{"type":"path","path":")" + (work_ / "secret").string() + R"("},"access":"deny"})";
  // The last case keeps the /tmp denial that the second one shows to be acceptable, so its refusal
  // is due to the file entry.
  const std::vector<ProfileCase> cases = {
      {"root read alone", "", false},
      {"slash_tmp denied", deny_tmp, false},
      {"a file denied", deny_tmp + deny_file, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto session = spawn_legacy_session(request({"/bin/true"}, profile_json(c.extra_entries, false)));
    if (c.refused) {
      ASSERT_FALSE(session);
      EXPECT_EQ(session.error().full(), kRestrictedReadNeedsElevated);
    } else {
      ASSERT_TRUE(session) << session.error().full();
      EXPECT_EQ(exit_code(*session), 0);
    }
  }
  // Write access to the workspace does not stand in for reading the whole system: without the root
  // entry the run gets the same refusal.
  const std::string no_root = R"({"type":"managed","file_system":{"type":"restricted","entries":[)"
                              R"({"path":{"type":"path","path":")" +
                              work_.string() + R"("},"access":"write"}]},"network":"restricted"})";
  auto session = spawn_legacy_session(request({"/bin/true"}, no_root));
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().full(), kRestrictedReadNeedsElevated);
}

TEST_F(LegacyBackend, ANamedDesktopMustExist) {
  // The two names fail at different steps. The first passes the name check and then no such
  // desktop can be opened; the second is turned down for the name itself.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"TarvoShellDesktop-5eed", "open private desktop failed: 2"},
      {"Default", "invalid private desktop name"},
  };
  for (const auto& [name, error] : cases) {
    auto exec = request({"/bin/sh", "-c", "touch " + (work_ / "ran").string()});
    exec.private_desktop_name = name;
    auto session = spawn_legacy_session(exec);
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().full(), error);
  }
  // One check after the loop covers both runs, since either command would have made the same file.
  EXPECT_FALSE(fs::exists(work_ / "ran"));
}

TEST_F(LegacyBackend, DenyReadOverridesNeedTheElevatedBackend) {
  auto exec = request({"/bin/true"});
  // The path is never created. Its presence in the list is enough for the refusal.
  exec.launch.deny_read_paths = {*platform::AbsolutePathBuf::from_absolute(work_ / "secret")};
  auto session = spawn_legacy_session(exec);
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().full(), kDenyReadNeedsElevated);
}

}  // namespace
}  // namespace tarvo::shell_runtime

int main(int argc, char** argv) {
  using tarvo::shell_runtime::outside_base;
  // Must happen before the tests run, because each fixture makes its outside folder in here while
  // it is being constructed.
  outside_base = tarvo::testing::folder_in_sight("tarvo-legacy-outside");
  // The code 2 marks a failed preparation and keeps it apart from the 1 that failed tests return.
  if (outside_base.empty()) return 2;
  std::error_code ignored;
  if (::geteuid() == 0) {
    // The tests run in a child as uid 65534; root stays behind to remove
    // the folder from where it was made, which that user may not.
    constexpr uid_t kNobody = 65534;
    // The unprivileged user becomes the owner, since each test has to create a folder inside.
    if (::chown(outside_base.c_str(), kNobody, kNobody) != 0 || ::chmod(outside_base.c_str(), 0755) != 0) return 2;
    const pid_t child = ::fork();
    if (child < 0) return 2;
    if (child > 0) {
      int status = 0;
      // A signal can interrupt the wait before the child is done. Going on then would remove the
      // folder while tests still use it.
      while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
      std::filesystem::remove_all(outside_base, ignored);
      // Passes the child's result on, including its 2 for a failed preparation. A child ended by a
      // signal has no exit code and counts as a failure.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    }
    // The order matters: groups first, user last, because after the user change the process no
    // longer has the right to alter its groups. Setting the real, effective and saved ids together
    // leaves no way back to root.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
        ::setresuid(kNobody, kNobody, kNobody) != 0) {
      return 2;
    }
  }
  ::testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  // Started without root, this is the removal that counts. In the child of a root run it may fail,
  // and the waiting parent removes what is left.
  std::filesystem::remove_all(outside_base, ignored);
  return status;
}

// Runners started in groups of their own and the table that ends them, with
// /bin/sh scripts as the runners: what the child gets, and which processes
// terminate and untrack reach.

#include "sandbox/process_jobs.hpp"
#include "sandbox/tests/runner_fixture.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wait.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <functional>
#include <string>

namespace tarvo::sandbox {
namespace {

using fixture::alive;
using fixture::shell_script;

std::string read_to_end(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, got);
  return text;
}

std::string read_to_end(const platform::PipeEnd& pipe) { return read_to_end(pipe.fd()); }

// One line from a pipe that a background process keeps open.
std::string read_line(const platform::PipeEnd& pipe) {
  std::string line;
  for (char c; ::read(pipe.fd(), &c, 1) == 1 && c != '\n';) line += c;
  return line;
}

int wait_status(pid_t pid) {
  int status = -1;
  ::waitpid(pid, &status, 0);
  return status;
}

TEST(SpawnRunner, GivesTheChildExactlyItsEnvironmentFolderAndStreamsAndNothingElse) {
  const tarvo::testing::TempDir folder;
  // Open without close-on-exec, as another thread of the program might
  // leave a descriptor: the child still must not get it.
  const int leaked = ::dup(STDERR_FILENO);
  ASSERT_GE(leaked, 0);
  auto command = shell_script(
      "pwd; env | sort; read line; echo \"in:$line\"; echo err >&2; pgid=$(cut -d' ' -f5 /proc/$$/stat);"
      " [ \"$pgid\" = $$ ] && echo own-group; [ -e /proc/$$/fd/" +
      std::to_string(leaked) + " ] && echo leaked; exit 4");
  command.environment = {"PATH=/usr/bin:/bin", "ONLY=this"};
  command.cwd = folder.path();
  auto runner = spawn_runner(command, RunnerStdio::AllPiped);
  ::close(leaked);
  ASSERT_TRUE(runner) << runner.error().message();
  ASSERT_TRUE(runner->pidfd.is_open());
  ASSERT_EQ(::write(runner->input.fd(), "hello\n", 6), 6);
  runner->input.reset();
  EXPECT_EQ(read_to_end(runner->output), folder.path().string() + "\nONLY=this\nPATH=/usr/bin:/bin\nPWD=" +
                                             folder.path().string() + "\nin:hello\nown-group\n");
  EXPECT_EQ(read_to_end(runner->error), "err\n");
  const int status = wait_status(runner->pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 4) << status;
}

// A session's runner gets its look channel beside its streams: a stream
// socket at the descriptor its variable names, whose other end the desktop
// holds; a runner without piped input gets none.
TEST(SpawnRunner, ASessionsRunnerGetsItsLookChannelAndOnlyIt) {
  auto command = shell_script(
      "fd=$TARVO_SESSION_LOOK_FD; [ -S /proc/$$/fd/$fd ] && echo socket; ls /proc/$$/fd | wc -l;"
      " head -c 1 <&$fd; printf x >&$fd");
  command.takes_looks = true;
  auto runner = spawn_runner(command, RunnerStdio::AllPiped);
  ASSERT_TRUE(runner) << runner.error().message();
  ASSERT_TRUE(runner->looks.is_open());
  ASSERT_EQ(::write(runner->looks.fd(), "?", 1), 1);
  char answer = 0;
  ASSERT_EQ(::read(runner->looks.fd(), &answer, 1), 1);
  EXPECT_EQ(answer, 'x');
  runner->input.reset();
  // The three streams and the channel.
  EXPECT_EQ(read_to_end(runner->output), "socket\n4\n?");
  wait_status(runner->pid);

  auto output_only = shell_script("echo ${TARVO_SESSION_LOOK_FD-none}");
  output_only.takes_looks = true;
  auto piped_out = spawn_runner(output_only, RunnerStdio::OutputPiped);
  ASSERT_TRUE(piped_out) << piped_out.error().message();
  EXPECT_FALSE(piped_out->looks.is_open());
  EXPECT_EQ(read_to_end(piped_out->output), "none\n");
  wait_status(piped_out->pid);
}

// Runs `body` in a forked process that has only its standard streams open
// (and, far above, the pipe it answers on), so the body may arrange the
// descriptors as it likes without touching this process's; returns what
// the body returned.
std::string in_own_process(const std::function<std::string()>& body) {
  int result[2];
  if (::pipe2(result, O_CLOEXEC) != 0) return "no pipe";
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int answer = ::fcntl(result[1], F_DUPFD_CLOEXEC, 1000);
    if (answer < 0) ::_exit(1);
    ::close_range(STDERR_FILENO + 1, static_cast<unsigned>(answer - 1), 0);
    ::close_range(static_cast<unsigned>(answer + 1), UINT_MAX, 0);
    ::alarm(30);
    const std::string text = body();
    for (std::size_t sent = 0; sent < text.size();) {
      const ssize_t wrote = ::write(answer, text.data() + sent, text.size() - sent);
      if (wrote <= 0) ::_exit(1);
      sent += static_cast<std::size_t>(wrote);
    }
    ::_exit(0);
  }
  ::close(result[1]);
  const platform::PipeEnd from_child(result[0]);
  if (pid < 0) return "no fork";
  std::string text = read_to_end(from_child);
  const int status = wait_status(pid);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) text += fmt::format(" (status {})", status);
  return text;
}

// The runner of `command` writes a letter on each channel its variables
// name and echoes its input: what arrived on each of the desktop's ends,
// "-" for an end it did not get.
std::string what_the_runner_sent(const RunnerCommand& command, RunnerStdio stdio) {
  auto runner = spawn_runner(command, stdio);
  if (!runner) return "spawn: " + runner.error().message();
  if (runner->input.is_open()) {
    if (::write(runner->input.fd(), "in\n", 3) != 3) return "no input";
    runner->input.reset();
  }
  const auto sent = [](const auto& end) { return end.is_open() ? read_to_end(end.fd()) : std::string("-"); };
  std::string text = fmt::format("{}|{}|{}|", sent(runner->started), sent(runner->looks), sent(runner->kept));
  text += read_to_end(runner->output) + "|" + read_to_end(runner->error);
  return text + fmt::format("|{}", wait_status(runner->pid));
}

// The channels can lie above 9, which only bash writes to by number.
constexpr const char* kChannelShell = "/bin/bash";

// A runner started through the file held at `held`.
RunnerCommand channel_writer(int held) {
  auto command = shell_script(
      "[ -n \"$TARVO_START_REPORT_FD\" ] && printf s >&$TARVO_START_REPORT_FD;"
      " [ -n \"$TARVO_SESSION_LOOK_FD\" ] && printf l >&$TARVO_SESSION_LOOK_FD;"
      " [ -n \"$TARVO_KEPT_LOOK_FD\" ] && printf k >&$TARVO_KEPT_LOOK_FD;"
      " read line; echo \"out:$line\"; echo err >&2");
  command.program = kChannelShell;
  command.exec_path = fmt::format("/proc/self/fd/{}", held);
  return command;
}

// The runner file open at `at`, which must be free.
bool hold_runner_file(int at) {
  const int opened = ::open(kChannelShell, O_RDONLY | O_CLOEXEC);
  if (opened == at) return true;
  const int moved = ::fcntl(opened, F_DUPFD_CLOEXEC, at);
  ::close(opened);
  return moved == at;
}

// The child's channels go on the numbers after the held runner file. With
// only the standard streams open and the file held just above as many free
// numbers as the spawn makes ends, less one, every end lands below the file
// but the last, which lands on the start report's (or the look's) number:
// the one an earlier end is given on.
TEST(SpawnRunner, AnEndOnTheNumberOfAnEarlierChannelStillReachesItsOwn) {
  struct Case {
    const char* name;
    RunnerStdio stdio;
    bool reports_start, takes_looks, keeps_look;
  };
  for (const Case& each : {
           Case{"the look's end on the start report's number", RunnerStdio::AllPiped, true, true, false},
           Case{"the kept look's end on the start report's number", RunnerStdio::OutputPiped, true, false, true},
           Case{"the kept look's end on the look's number", RunnerStdio::AllPiped, false, true, true},
           Case{"all three", RunnerStdio::AllPiped, true, true, true},
       }) {
    SCOPED_TRACE(each.name);
    const bool all_piped = each.stdio == RunnerStdio::AllPiped;
    const int ends = 2 * (2 + (all_piped ? 1 : 0) + (each.reports_start ? 1 : 0) +
                          (each.takes_looks && all_piped ? 1 : 0) + (each.keeps_look ? 1 : 0));
    const int held = STDERR_FILENO + ends;
    const std::string sent = in_own_process([&]() -> std::string {
      if (!hold_runner_file(held)) return "no runner file";
      auto command = channel_writer(held);
      command.reports_start = each.reports_start;
      command.takes_looks = each.takes_looks;
      if (each.keeps_look) command.look_key = "no look kept under this key";
      return what_the_runner_sent(command, each.stdio);
    });
    EXPECT_EQ(sent, fmt::format("{}|{}|{}|out:{}\n|err\n|0", each.reports_start ? "s" : "-",
                                each.takes_looks && all_piped ? "l" : "-", each.keeps_look ? "k" : "-",
                                all_piped ? "in" : ""));
  }
}

// A runner file opened while a standard stream was closed is held on that
// stream's number, which the child's stream is then given on.
TEST(SpawnRunner, ARunnerFileHeldOnAStandardStreamsNumberStillStarts) {
  struct Case {
    int held;
    RunnerStdio stdio;
    const char* sent;
  };
  for (const Case& each : {
           Case{STDIN_FILENO, RunnerStdio::AllPiped, "s|l|-|out:in\n|err\n|0"},
           Case{STDIN_FILENO, RunnerStdio::OutputPiped, "s|-|-|out:\n|err\n|0"},
           Case{STDERR_FILENO, RunnerStdio::AllPiped, "s|l|-|out:in\n|err\n|0"},
       }) {
    SCOPED_TRACE(fmt::format("held on {}", each.held));
    const std::string sent = in_own_process([&]() -> std::string {
      ::close(each.held);
      if (!hold_runner_file(each.held)) return "no runner file";
      auto command = channel_writer(each.held);
      command.reports_start = true;
      command.takes_looks = true;
      return what_the_runner_sent(command, each.stdio);
    });
    EXPECT_EQ(sent, each.sent);
  }
}

TEST(SpawnRunner, OutputPipedReadsNothingFromItsInput) {
  auto runner = spawn_runner(shell_script("cat; echo done"), RunnerStdio::OutputPiped);
  ASSERT_TRUE(runner) << runner.error().message();
  EXPECT_FALSE(runner->input.is_open());
  EXPECT_EQ(read_to_end(runner->output), "done\n");
  wait_status(runner->pid);
}

TEST(SpawnRunner, AProgramThatCannotStartIsTheSystemsError) {
  auto command = shell_script("true");
  command.exec_path = "/nonexistent/tarvo-shell-runtime";
  const auto runner = spawn_runner(command, RunnerStdio::OutputPiped);
  ASSERT_FALSE(runner);
  EXPECT_EQ(runner.error().message(), "execution: No such file or directory (os error 2)");
}

TEST(ProcessTable, TerminateEndsTheWholeGroup) {
  auto runner = spawn_runner(shell_script("sleep 100 & echo $!; wait"), RunnerStdio::OutputPiped);
  ASSERT_TRUE(runner) << runner.error().message();
  const pid_t background = std::stoi(read_line(runner->output));
  ASSERT_EQ(track_sandbox_process(*runner), runner->pid);
  terminate_sandbox_job(runner->pid);
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(runner->pid), &info, WEXITED | WNOWAIT), 0);
  EXPECT_EQ(info.si_code, CLD_KILLED);
  EXPECT_TRUE(tarvo::testing::wait_until([&] { return !alive(background); }));
  // Once more, on a group that is gone: nothing happens.
  terminate_sandbox_job(runner->pid);
  untrack_sandbox_process(runner->pid);
  wait_status(runner->pid);
}

TEST(ProcessTable, UntrackKillsABackgroundProcessLeftInTheGroup) {
  auto runner = spawn_runner(shell_script("sleep 100 & echo $!"), RunnerStdio::OutputPiped);
  ASSERT_TRUE(runner) << runner.error().message();
  const pid_t background = std::stoi(read_line(runner->output));
  ASSERT_TRUE(track_sandbox_process(*runner));
  // The leader has ended and is not reaped yet, so its pid still names
  // the group.
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(runner->pid), &info, WEXITED | WNOWAIT), 0);
  EXPECT_TRUE(alive(background));
  untrack_sandbox_process(runner->pid);
  EXPECT_TRUE(tarvo::testing::wait_until([&] { return !alive(background); }));
  wait_status(runner->pid);
}

TEST(ProcessTable, TerminateOfAnUnknownPidDoesNothing) {
  auto runner = spawn_runner(shell_script("sleep 100"), RunnerStdio::OutputPiped);
  ASSERT_TRUE(runner) << runner.error().message();
  terminate_sandbox_job(runner->pid);
  untrack_sandbox_process(runner->pid);
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(runner->pid), &info, WEXITED | WNOHANG | WNOWAIT), 0);
  EXPECT_EQ(info.si_pid, 0) << "the untracked runner was ended";
  ::kill(-runner->pid, SIGKILL);
  wait_status(runner->pid);
}

TEST(ProcessTable, AReusedPidReplacesTheEntry) {
  auto first = spawn_runner(shell_script("sleep 100"), RunnerStdio::OutputPiped);
  auto second = spawn_runner(shell_script("sleep 100"), RunnerStdio::OutputPiped);
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(track_sandbox_process(*first));
  // The same pid registered again, with a pidfd of another process: the
  // entry now signals that process through its pidfd.
  const SpawnedRunner reused{.pid = first->pid,
                             .pidfd = platform::OwnedFd(::dup(second->pidfd.fd())),
                             .input = {},
                             .output = {},
                             .error = {},
                             .started = {},
                             .looks = {}};
  ASSERT_EQ(track_sandbox_process(reused), first->pid);
  terminate_sandbox_job(first->pid);
  for (const pid_t pid : {first->pid, second->pid}) {
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
    EXPECT_EQ(info.si_code, CLD_KILLED);
  }
  untrack_sandbox_process(first->pid);
  wait_status(first->pid);
  wait_status(second->pid);
}

// The program's exit ends every runner it still tracks: a probe starts one,
// tracks it and returns from main.
TEST(ProcessTable, TheProgramsExitKillsEveryTrackedGroup) {
  tarvo::testing::ChildProcess probe({TARVO_RUNNER_PROBE, "exit", "/bin/sh", "-c", "sleep 100 & wait"});
  ASSERT_TRUE(probe.started());
  char line[12] = {};
  ASSERT_TRUE(probe.read_exact(line, 11));
  const pid_t runner = std::stoi(std::string(line, 10));
  const auto status = probe.wait();
  ASSERT_TRUE(status && tarvo::testing::exited_cleanly(*status));
  EXPECT_TRUE(tarvo::testing::wait_until([&] { return !alive(runner); }));
}

}  // namespace
}  // namespace tarvo::sandbox

// Runners started in groups of their own and the table that ends them, with
// /bin/sh scripts as the runners: what the child gets, and which processes
// terminate and untrack reach.

#include "sandbox/process_jobs.hpp"
#include "sandbox/tests/runner_fixture.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wait.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace tarvo::sandbox {
namespace {

using fixture::alive;
using fixture::shell_script;

std::string read_to_end(const platform::PipeEnd& pipe) {
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = ::read(pipe.fd(), buffer, sizeof buffer)) > 0;) text.append(buffer, got);
  return text;
}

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

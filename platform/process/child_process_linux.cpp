/*
 * Runs a child process in one of two ways: to its end, with its output gathered under a deadline
 * and a size limit, or left running with its pipes handed to the caller. Both start the child as
 * leader of its own process group, so a signal to the negated pid also reaches descendants that
 * stayed in the group. In the gathered run two threads read the pipes into one channel, the
 * calling thread collects from it, and the leader is reaped last. In the other, a PipedChild owns
 * the pid until the child is reaped.
 */
#include "platform/process/child_process.hpp"

#include "common/config_env.hpp"
#include "common/os_error.hpp"
#include "platform/pipe_threads.hpp"
#include "platform/process/spawn_setup.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace tarvo::platform {
namespace {

// Once the group is killed its pipes close at once; a process that left the
// group and still holds one must not keep the caller waiting.
constexpr auto kDrainAfterKill = std::chrono::seconds(5);

// Both ends close on exec, so no other child inherits them.
tl::expected<std::pair<PipeEnd, PipeEnd>, std::string> make_pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return tl::unexpected(common::os_error_text(errno));
  return std::pair{PipeEnd(ends[0]), PipeEnd(ends[1])};
}

// Until no process of the group `group` is left, for at most `bound`: a
// process killed lives a moment after its signal, and one the leader left
// is its parent's to reap.
void wait_for_group_end(pid_t group, std::chrono::milliseconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  // Signal 0 delivers nothing and just tests whether the group has a member. A dead process not
  // yet reaped still counts as one, so the time bound ends the wait when its parent is slow to
  // reap it.
  while (::kill(-group, 0) == 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void reap(pid_t pid, int* status) {
  while (::waitpid(pid, status, 0) < 0 && errno == EINTR) {
  }
}

// Waits for the leader to end until `until`; false when it is still running.
bool wait_for_exit(int pidfd, std::chrono::steady_clock::time_point until) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd ended{.fd = pidfd, .events = POLLIN, .revents = 0};
    // A deadline already past still polls once with a zero timeout, so a leader that has ended by
    // then counts as ended.
    const int ready = ::poll(&ended, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    if (ready > 0) return true;
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || left.count() <= 0) return false;
  }
}

void append(ChildRun& run, OutputChunk chunk) {
  (chunk.stream == kStdoutStream ? run.stdout_bytes : run.stderr_bytes) += chunk.bytes;
}

}  // namespace

std::vector<std::string> child_environment(const std::vector<EnvironmentChange>& changes) {
  std::vector<std::string> environment = common::ConfigEnv::instance().child_environment();
  for (const EnvironmentChange& change : changes) {
    const std::string prefix = change.name + "=";
    // The prefix includes the equals sign, so a change to PATH leaves PATHEXT alone. Old entries
    // go first, which keeps one entry per changed name and lets the last of several changes to a
    // name win.
    std::erase_if(environment, [&](const std::string& entry) { return entry.starts_with(prefix); });
    if (change.value) environment.push_back(prefix + *change.value);
  }
  return environment;
}

tl::expected<ChildRun, std::string> run_child_process(const ChildCommand& command) {
  auto out = make_pipe();
  if (!out) return tl::unexpected(out.error());
  auto err = make_pipe();
  if (!err) return tl::unexpected(err.error());
  auto& [out_read, out_write] = *out;
  auto& [err_read, err_write] = *err;

  ExecVectors vectors(command.program, command.arguments, command.environment);
  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // dup2 leaves the new descriptor open across exec, while the pipe's own numbers close there, so
  // the child holds its pipes just as stdout and stderr.
  posix_spawn_file_actions_adddup2(&setup.actions, out_write.fd(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, err_write.fd(), STDERR_FILENO);
  setup.restore_signals(POSIX_SPAWN_SETPGROUP);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, command.program.c_str(), &setup.actions, &setup.attributes,
                                    vectors.argv.data(), vectors.envp.data());
  // The parent's write ends must go, or the readers would never see end of file after the child's
  // copies close.
  out_write.reset();
  err_write.reset();
  // posix_spawn returns the error number instead of setting errno.
  if (spawned != 0) return tl::unexpected(common::os_error_text(spawned));

  const auto until = std::chrono::steady_clock::now() + command.deadline;
  // waitpid has no timeout, but a pidfd can be polled against the deadline. The pid still names
  // this child here, since nothing reaps it before the end of the run.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  auto [sender, receiver] = pipe_output_channel();
  // The second thread takes the last sender, so this function keeps none and the channel can close
  // once both readers finish. They are detached because a process outside the group may hold a
  // pipe open past this call.
  std::thread(pipe_reader_thread, sender, std::move(out_read), kStdoutStream).detach();
  std::thread(pipe_reader_thread, std::move(sender), std::move(err_read), kStderrStream).detach();

  ChildRun run;
  bool killed = false;
  // Kills at most once and marks the run TimedOut, also when the output limit was the cause;
  // output_cut tells the two apart.
  auto kill_group = [&] {
    if (killed) return;
    ::kill(-pid, SIGKILL);
    killed = true;
    run.end = ChildEnd::TimedOut;
  };
  auto drain_until = until;
  for (;;) {
    auto next = receiver.recv_until(drain_until);
    if (next.status == common::RecvStatus::Closed) break;
    if (next.status == common::RecvStatus::Value) {
      append(run, std::move(*next.value));
      // A limit of 0 means none. The chunk that crosses the limit is kept whole: with a limit of
      // 1000 and 900 bytes held, a chunk of 300 leaves 1200 and triggers the kill, while exactly
      // 1000 does not.
      if (command.output_limit != 0 && !killed &&
          run.stdout_bytes.size() + run.stderr_bytes.size() > command.output_limit) {
        kill_group();
        run.output_cut = true;
        drain_until = std::chrono::steady_clock::now() + kDrainAfterKill;
      }
      continue;
    }
    // The first timeout is the deadline and kills the group; a second one means a pipe is still
    // held after the drain period, so the run keeps what it has read.
    if (killed) break;
    kill_group();
    drain_until = std::chrono::steady_clock::now() + kDrainAfterKill;
  }
  // Closed pipes do not prove that the leader ended, as it can close its output and work on. It
  // gets what is left of the same deadline.
  if (!killed && (pidfd < 0 || !wait_for_exit(pidfd, until))) kill_group();
  if (pidfd >= 0) ::close(pidfd);
  int status = 0;
  // By now the leader has been killed or seen to end, so this wait without a timeout stays short.
  reap(pid, &status);
  // A run ended by its bounds is told ended once nothing of it runs.
  if (killed) {
    wait_for_group_end(pid, kDrainAfterKill);
    return run;
  }
  if (WIFSIGNALED(status)) {
    run.end = ChildEnd::Signalled;
    run.signal = WTERMSIG(status);
  } else {
    run.exit_code = WEXITSTATUS(status);
  }
  return run;
}

PipedChild::PipedChild(PipedChild&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      input_(std::move(other.input_)),
      output_(std::move(other.output_)),
      error_(std::move(other.error_)) {}

PipedChild& PipedChild::operator=(PipedChild&& other) noexcept {
  if (this != &other) {
    // The child held so far is ended first, or its pid would be overwritten and nobody could reap
    // it. Without the self-assignment check an object would kill its own child.
    stop();
    pid_ = std::exchange(other.pid_, -1);
    input_ = std::move(other.input_);
    output_ = std::move(other.output_);
    error_ = std::move(other.error_);
  }
  return *this;
}

void PipedChild::stop() noexcept {
  // The guard also protects other processes: negating -1 would signal process 1, and 0 would
  // signal the caller's own group.
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGKILL);
  int status = 0;
  // Reaping comes after the kill because an unreaped leader keeps its pid from being reused, so
  // the signal reaches the right group.
  reap(pid_, &status);
  pid_ = -1;
}

// Gives the raw wait status, to be decoded with WIFEXITED and its kin, and gives it once: later
// calls return nothing, as they do while the child runs.
std::optional<int> PipedChild::try_wait() noexcept {
  if (pid_ <= 0) return std::nullopt;
  int status = 0;
  pid_t ended = 0;
  while ((ended = ::waitpid(pid_, &status, WNOHANG)) < 0 && errno == EINTR) {
  }
  if (ended != pid_) return std::nullopt;
  // What the leader left running in its group goes with it.
  ::kill(-pid_, SIGKILL);
  pid_ = -1;
  return status;
}

tl::expected<PipedChild, std::string> spawn_piped_child(const PipedChildCommand& command) {
  auto in = make_pipe();
  if (!in) return tl::unexpected(in.error());
  auto out = make_pipe();
  if (!out) return tl::unexpected(out.error());
  std::optional<std::pair<PipeEnd, PipeEnd>> err;
  if (command.pipe_error) {
    auto made = make_pipe();
    if (!made) return tl::unexpected(made.error());
    err = std::move(*made);
  }

  ExecVectors vectors(command.program, command.arguments, command.environment);
  SpawnSetup setup;
  posix_spawn_file_actions_adddup2(&setup.actions, in->first.fd(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, out->second.fd(), STDOUT_FILENO);
  // Without a pipe of its own the child shares the caller's stderr.
  if (err) posix_spawn_file_actions_adddup2(&setup.actions, err->second.fd(), STDERR_FILENO);
  if (command.working_directory) posix_spawn_file_actions_addchdir_np(&setup.actions, command.working_directory->c_str());
  // A new session also makes the child a group leader, which the group kills in PipedChild rely
  // on.
  setup.restore_signals(POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, command.program.c_str(), &setup.actions, &setup.attributes,
                                    vectors.argv.data(), vectors.envp.data());
  if (spawned != 0) return tl::unexpected(common::os_error_text(spawned));
  // The parent's ends move into the result; the child's ends close here with the local pairs, so
  // the caller can see end of file once the child's side is closed.
  return PipedChild(pid, std::move(in->second), std::move(out->first), err ? std::move(err->first) : PipeEnd());
}

}  // namespace tarvo::platform

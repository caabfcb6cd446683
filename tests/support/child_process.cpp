/*
 * Runs a helper program over pipes and collects its output and wait status. The constructor
 * creates the pipes and spawns; the reads then work against one overall deadline, and wait() or
 * kill_and_reap() ends the child's life exactly once. Each descriptor and the pid are swapped for
 * -1 when given up, which is how the destructor knows what is left to close or kill. A failed
 * start throws nothing and shows only in started().
 */
#include "tests/support/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <thread>
#include <utility>

extern char** environ;

namespace tarvo::testing {

ChildProcess::ChildProcess(std::vector<std::string> args) : ChildProcess(std::move(args), ChildOptions{}) {}

ChildProcess::ChildProcess(std::vector<std::string> args, ChildOptions options) {
  int to_child[2] = {-1, -1};
  int from_child[2] = {-1, -1};
  int errors_from_child[2] = {-1, -1};
  if (::pipe2(to_child, O_CLOEXEC) != 0) return;
  if (::pipe2(from_child, O_CLOEXEC) != 0 || (options.capture_error && ::pipe2(errors_from_child, O_CLOEXEC) != 0)) {
    // Ends that were never opened are still -1, and closing those merely fails with EBADF.
    for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1]}) ::close(fd);
    return;
  }
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  // An environment that is set but empty yields just the null terminator, so the child gets no
  // variables; an unset one falls back to `environ` below.
  if (options.environment) {
    for (std::string& entry : *options.environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copies made by dup2 lose close-on-exec while the originals close at exec. The child
  // therefore holds no write end of its own input and can see it end.
  posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
  if (options.capture_error) posix_spawn_file_actions_adddup2(&actions, errors_from_child[1], STDERR_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (options.own_process_group) {
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  if (::posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), options.environment ? envp.data() : environ) !=
      0) {
    // posix_spawn leaves the pid unspecified on failure, so it is reset for started() and the
    // destructor.
    pid_ = -1;
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);

  ::close(to_child[0]);
  ::close(from_child[1]);
  // The child's ends are closed here by now, so its exit shows up as end of file. The test's ends
  // are kept even after a failed spawn, when a read finds end of file at once.
  input_ = to_child[1];
  output_ = from_child[0];
  if (options.capture_error) {
    ::close(errors_from_child[1]);
    error_ = errors_from_child[0];
  }
}

ChildProcess::~ChildProcess() {
  (void)kill_and_reap();
  close_input();
  if (output_ >= 0) ::close(output_);
  if (error_ >= 0) ::close(error_);
}

// The deadline covers the whole request, not each read. On false, bytes already received have left
// the pipe and sit in `out`, so the call cannot simply be repeated.
bool ChildProcess::read_exact(void* out, std::size_t size, std::chrono::milliseconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  auto* bytes = static_cast<char*>(out);
  while (size > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd ready{output_, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled != 1) return false;
    const ssize_t got = ::read(output_, bytes, size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

// End of file needs every copy of the write end closed, including those inherited by the child's
// own children. A child that wrote nothing gives an empty string, unlike the missing value on a
// timeout, which discards the partial text.
std::optional<std::string> ChildProcess::read_error_to_end(std::chrono::milliseconds deadline) {
  if (error_ < 0) return std::nullopt;
  const auto until = std::chrono::steady_clock::now() + deadline;
  std::string text;
  char chunk[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd ready{error_, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled != 1) return std::nullopt;
    const ssize_t got = ::read(error_, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) return text;
    text.append(chunk, static_cast<std::size_t>(got));
  }
}

void ChildProcess::close_input() {
  if (input_ >= 0) ::close(std::exchange(input_, -1));
}

int ChildProcess::take_input() { return std::exchange(input_, -1); }

// After this read_exact() polls descriptor -1, which poll ignores, so it waits out its deadline
// and returns false.
int ChildProcess::take_output() { return std::exchange(output_, -1); }

// The pid is given up before waiting, so it can never be signalled after reaping, when the number
// may belong to another process; a second call returns nothing. There is no time limit, so a child
// that reads to end of input needs close_input() first.
std::optional<int> ChildProcess::wait() {
  int status = 0;
  const pid_t pid = std::exchange(pid_, -1);
  if (pid <= 0 || ::waitpid(pid, &status, 0) != pid) return std::nullopt;
  return status;
}

// A child that already ended but was not reaped still owns its pid, so the signal is harmless and
// the status is that of its own ending.
std::optional<int> ChildProcess::kill_and_reap() {
  if (pid_ <= 0) return std::nullopt;
  (void)::kill(pid_, SIGKILL);
  return wait();
}

std::vector<std::string> environment_with(
    const std::vector<std::pair<std::string, std::optional<std::string>>>& changes) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    const bool changed = std::any_of(changes.begin(), changes.end(),
                                     [&](const auto& change) { return text.starts_with(change.first + "="); });
    if (!changed) environment.emplace_back(text);
  }
  for (const auto& [name, value] : changes) {
    if (value) environment.push_back(name + "=" + *value);
  }
  return environment;
}

// Both tests are needed: on Linux a child killed by SIGKILL has status 9, whose exit code bits are
// 0, and only WIFEXITED tells it from success.
bool exited_cleanly(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

bool run_child_killed_after(std::vector<std::string> args, std::optional<std::chrono::microseconds> kill_after) {
  ChildProcess child(std::move(args));
  char ready = 0;
  if (!child.read_exact(&ready, 1, std::chrono::seconds(120)) || ready != 'r') return false;
  if (!kill_after) {
    const auto status = child.wait();
    return status && exited_cleanly(*status);
  }
  std::this_thread::sleep_for(*kill_after);
  // Also true when the child finished before the kill, since only the reaping is checked, not how
  // it ended.
  return child.kill_and_reap().has_value();
}

}  // namespace tarvo::testing

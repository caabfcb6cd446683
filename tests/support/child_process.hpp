#pragma once

// A helper program started by a test with posix_spawn, never a fork of the
// test process: a forked copy of a threaded process may inherit a lock that
// another thread held at that moment and then hang. The child gets this
// process's environment, and its standard input and output are pipes the
// test holds; on request its standard error is a pipe too and its
// environment is one the test gives. It is killed and reaped when the object
// goes away.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarvo::testing {

struct ChildOptions {
  // The child's whole environment ("NAME=value" entries); this process's
  // when unset.
  std::optional<std::vector<std::string>> environment;
  // Standard error into a pipe read by read_error_to_end(); inherited when
  // false.
  bool capture_error = false;
  // A process group of the child's own (its pid), as the programs that
  // stop a child by killing its whole group start it.
  bool own_process_group = false;
};

class ChildProcess {
 public:
  // args[0] is the program's path.
  explicit ChildProcess(std::vector<std::string> args);
  ChildProcess(std::vector<std::string> args, ChildOptions options);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Exactly `size` bytes of the child's output; false when it ended, or
  // wrote nothing more, before the deadline.
  bool read_exact(void* out, std::size_t size, std::chrono::milliseconds deadline = std::chrono::seconds(30));
  // Everything the child wrote to its standard error until it closed it;
  // nothing when it is not captured or the deadline passes first.
  std::optional<std::string> read_error_to_end(std::chrono::milliseconds deadline = std::chrono::seconds(30));
  // The child reads end of input from now on.
  void close_input();

  // Hand the pipe to the child's standard input or from its standard output
  // to the caller, who closes it; -1 when it is no longer held here.
  int take_input();
  int take_output();

  // The wait status once the child has ended by itself (waits for it).
  std::optional<int> wait();
  // The wait status of the killed child.
  std::optional<int> kill_and_reap();

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  int error_ = -1;
};

// This process's environment with `changes` made: a value sets the
// variable, none removes it. For ChildOptions::environment.
std::vector<std::string> environment_with(
    const std::vector<std::pair<std::string, std::optional<std::string>>>& changes);

// True when a wait status says the child exited with 0.
bool exited_cleanly(int status);

// For kill tests: runs `args`, whose program writes 'r' once it starts its
// work. Without `kill_after`, true when it then exits with 0; with it, the
// child is killed that long after its 'r' (a point chosen by the test, not a
// wait for a condition) and true when it could be.
bool run_child_killed_after(std::vector<std::string> args, std::optional<std::chrono::microseconds> kill_after);

}  // namespace tarvo::testing

#pragma once

// Outside programs started with an explicit argument vector and an
// environment block the caller builds, in their own process group. A run to
// the end has standard input on /dev/null, both output pipes read on their
// own threads, and a deadline after which the whole group is killed (a
// wrapper such as soffice starts the real program as a child, which must not
// outlive the run). A piped child keeps running, in its own session, with
// pipes its owner serves, until it ends or its owner stops it.

#include "platform/pipe_end.hpp"

#include <sys/types.h>
#include <tl/expected.hpp>

#include <cstddef>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarvo::platform {

struct ChildCommand {
  std::filesystem::path program;
  // After the program path, which is argv[0].
  std::vector<std::string> arguments;
  // "NAME=value" entries, the child's whole environment.
  std::vector<std::string> environment;
  std::chrono::milliseconds deadline{std::chrono::seconds(120)};
  // The bytes of standard output and error together past which the group
  // is killed as at the deadline, the output cut there; none when 0.
  std::size_t output_limit{0};
};

enum class ChildEnd { Exited, Signalled, TimedOut };

struct ChildRun {
  ChildEnd end = ChildEnd::Exited;
  int exit_code = 0;    // when Exited
  int signal = 0;       // when Signalled
  std::string stdout_bytes;
  std::string stderr_bytes;
  // Killed for printing past the command's output limit.
  bool output_cut = false;

  bool succeeded() const { return end == ChildEnd::Exited && exit_code == 0; }
};

// A variable to set (a value) or to remove (none).
struct EnvironmentChange {
  std::string name;
  std::optional<std::string> value;
};

// The process environment as children get it (the TARVO_ variables from the
// configuration store), with `changes` applied in order.
std::vector<std::string> child_environment(const std::vector<EnvironmentChange>& changes);

// Blocks until the program has ended or the deadline has passed; then the
// group is killed and the run reports TimedOut with the output read so far.
// Fails only when the program cannot be started, with the system's text
// ("No such file or directory (os error 2)").
tl::expected<ChildRun, std::string> run_child_process(const ChildCommand& command);

struct PipedChildCommand {
  std::filesystem::path program;
  // After the program path, which is argv[0].
  std::vector<std::string> arguments;
  // "NAME=value" entries, the child's whole environment.
  std::vector<std::string> environment;
  // This process's working folder when none.
  std::optional<std::filesystem::path> working_directory{};
  // Standard error into a pipe; inherited from this process when false.
  bool pipe_error = false;
};

// A started child with its standard input and output (and on request its
// standard error) on pipes. It leads a new session, so it has no controlling
// terminal and its group is its own; stopping it kills that whole group.
class PipedChild {
 public:
  PipedChild(pid_t pid, PipeEnd input, PipeEnd output, PipeEnd error)
      : pid_(pid), input_(std::move(input)), output_(std::move(output)), error_(std::move(error)) {}
  PipedChild(PipedChild&& other) noexcept;
  PipedChild& operator=(PipedChild&& other) noexcept;
  PipedChild(const PipedChild&) = delete;
  PipedChild& operator=(const PipedChild&) = delete;
  ~PipedChild() { stop(); }

  pid_t pid() const { return pid_; }
  // The pipe ends go to whoever serves them.
  PipeEnd take_input() { return std::move(input_); }
  PipeEnd take_output() { return std::move(output_); }
  PipeEnd take_error() { return std::move(error_); }

  // Kills the group and waits for the leader to end, with no time limit;
  // nothing once it has been reaped.
  void stop() noexcept;
  // The leader's wait status when it has ended by itself; none while it is
  // still running. The child is reaped by a call that finds it ended.
  std::optional<int> try_wait() noexcept;

 private:
  pid_t pid_ = -1;
  PipeEnd input_;
  PipeEnd output_;
  PipeEnd error_;
};

// Fails only when the pipes cannot be made or the program cannot be started,
// with the system's text.
tl::expected<PipedChild, std::string> spawn_piped_child(const PipedChildCommand& command);

}  // namespace tarvo::platform

#pragma once

// Runs an outside program to its end: an explicit argument vector, an
// environment block the caller builds, standard input on /dev/null, its own
// process group, both output pipes read on their own threads, and a deadline
// after which the whole group is killed (a wrapper such as soffice starts the
// real program as a child, which must not outlive the run).

#include <tl/expected.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::platform {

struct ChildCommand {
  std::filesystem::path program;
  // After the program path, which is argv[0].
  std::vector<std::string> arguments;
  // "NAME=value" entries, the child's whole environment.
  std::vector<std::string> environment;
  std::chrono::milliseconds deadline{std::chrono::seconds(120)};
};

enum class ChildEnd { Exited, Signalled, TimedOut };

struct ChildRun {
  ChildEnd end = ChildEnd::Exited;
  int exit_code = 0;    // when Exited
  int signal = 0;       // when Signalled
  std::string stdout_bytes;
  std::string stderr_bytes;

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

}  // namespace tarvo::platform

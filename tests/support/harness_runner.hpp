#pragma once

// Runs the built tarvo-harness as a child process, the way a script drives
// it: its data folders and home in a test's own folder, its output in a file
// there. run_harness feeds a whole script and waits for the end;
// HarnessProcess keeps the input open, so a test can wait for what
// background work does (or kill the program in the middle of it) before the
// harness reaches the end of its input.

#include "tests/support/temp_dir.hpp"

#include <tl/expected.hpp>

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::testing {

// The sign-in that the stand-in backend accepts, as a harness input line.
inline constexpr std::string_view kLogin =
    R"({"cmd":"account_login","args":{"email":"user@example.com","password":"correct horse battery"}})";
// Waits until the continuous reconciler has scanned the roots once.
inline constexpr std::string_view kAwaitScan =
    R"({"await_log":"continuous reconciler scan complete","timeout_ms":60000})";

// Creates the program's database at `db_path` (and its folder) holding the
// workspace `name` with the one root `root`, the way a user set it up before
// the launch; the error text otherwise.
tl::expected<void, std::string> seed_workspace(const std::filesystem::path& db_path, std::string_view name,
                                               const std::filesystem::path& root);

struct HarnessRun {
  int status = -1;  // as waitpid reports it; -1 when it could not start
  std::vector<std::string> lines;  // standard output, line by line
};

// Runs the harness with `script` on standard input, XDG_DATA_HOME,
// XDG_STATE_HOME and HOME in `home`, and `extra_environment` ("NAME=value")
// added to the rest of this process's environment, replacing variables of
// the same names. `launcher`, when given, is the command line the harness
// runs under (such as a bwrap that hides folders from it). A harness still
// running after two minutes is killed.
HarnessRun run_harness(const TempDir& home, const std::string& script,
                       const std::vector<std::string>& extra_environment = {},
                       const std::vector<std::string>& launcher = {});

// A harness started with posix_spawn (never fork: tests run threads), its
// standard input a pipe held by the test. Dropping it closes the input and
// waits for the program; a program still running after two minutes is
// killed.
class HarnessProcess {
 public:
  // `name` tells the output and log files of several runs in one folder apart.
  // `launcher`, as for run_harness, must start the harness without forking
  // (nsenter does), so that kill() reaches the harness itself.
  HarnessProcess(const TempDir& home, std::string_view name, const std::vector<std::string>& extra_environment = {},
                 const std::vector<std::string>& launcher = {});
  ~HarnessProcess();
  HarnessProcess(const HarnessProcess&) = delete;
  HarnessProcess& operator=(const HarnessProcess&) = delete;

  bool started() const { return pid_ > 0; }
  // Sends one input line (a newline is added).
  bool send(std::string_view line);
  // Ends the input and waits for the program to exit; its wait status.
  int finish();
  // Kills the program at once (SIGKILL) and reaps it; its wait status.
  int kill();
  // The output so far, line by line.
  std::vector<std::string> lines() const;
  // Waits until an output line contains `text`; false at the deadline.
  bool wait_for_output(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;

 private:
  int reap();

  std::string output_;
  pid_t pid_ = -1;
  int input_ = -1;
  std::optional<int> status_;
};

}  // namespace tarvo::testing

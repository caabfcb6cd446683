#pragma once

// A private system for tests that change accounts or packet filters as
// root: a mount and network namespace in which /etc is a copy of the
// machine's without the project's own accounts (bound over it whole: the
// account tools replace /etc/passwd by rename, which a bind of the single
// file would refuse), /run, /var/lib and /home are empty, and loopback is
// up. Commands run inside it with nsenter; the
// test reads the copy of /etc from outside.
//
// Tests skip with unavailable_reason() when it is set (not root, or no
// namespaces here), and check with machine_fingerprint() that the machine's
// own accounts and rule set are unchanged afterwards.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"

namespace tarvo::testing {

struct PrivateRun {
  int status = -1;  // the exit status, 128 + signal when killed
  std::string output;
  std::string error;
};

class PrivateSystem {
 public:
  // Why no private system can be made here; none when one can.
  static std::optional<std::string> unavailable_reason();

  PrivateSystem();
  ~PrivateSystem();
  PrivateSystem(const PrivateSystem&) = delete;
  PrivateSystem& operator=(const PrivateSystem&) = delete;

  bool ready() const { return holder_pid_ > 0; }
  // The subject's /etc, seen from outside.
  std::filesystem::path etc() const { return folder_ / "etc"; }

  // Runs `argv` (an absolute program path first) inside, with exactly
  // `environment` and `input` on its standard input.
  PrivateRun run(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                 const std::string& input = {}) const;
  // The same, started and left running; finish() collects it.
  struct Started {
    int pid = -1;
    int input = -1;
    int output = -1;
    int error = -1;
  };
  Started start(const std::vector<std::string>& argv, const std::vector<std::string>& environment) const;
  static PrivateRun finish(Started& started);

  // The holder process, for `nsenter --target`.
  int holder_pid() const { return holder_pid_; }
  // The command line that runs a program inside (nsenter, which does not
  // fork: the program keeps the pid it is started with).
  std::vector<std::string> launcher() const;
  // Runs `work` on a thread that has entered the private network namespace
  // (a listener made there is reachable from inside); not at all when it
  // cannot enter.
  void inside_network(const std::function<void()>& work) const;

 private:
  TempDir folder_;
  int holder_pid_ = -1;
  int unshare_pid_ = -1;
  int holder_input_ = -1;
  int holder_output_ = -1;
};

// Whether process `pid` is stopped by a signal.
bool process_stopped(int pid);

// A program run to its end outside any private system, with exactly
// `environment`, both outputs read on their own threads.
PrivateRun run_program(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                       const std::string& input = {});

// A digest of the machine's own account files and packet filter rule set.
std::string machine_fingerprint();

}  // namespace tarvo::testing

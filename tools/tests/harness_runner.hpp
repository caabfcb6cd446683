#pragma once

// Runs the built tarvo-harness as a child process, the way a script drives
// it: its input from a file, its data folders and home in a test's own
// folder.

#include "tests/support/temp_dir.hpp"

#include <string>
#include <vector>

namespace tarvo::testing {

struct HarnessRun {
  int status = -1;  // as waitpid reports it; -1 when it could not start
  std::vector<std::string> lines;  // standard output, line by line
};

// Runs the harness with `script` on standard input, XDG_DATA_HOME,
// XDG_STATE_HOME and HOME in `home`, and `extra_environment` ("NAME=value")
// added to the rest of this process's environment, replacing variables of
// the same names. A harness still running after two minutes is killed.
HarnessRun run_harness(const TempDir& home, const std::string& script,
                       const std::vector<std::string>& extra_environment = {});

}  // namespace tarvo::testing

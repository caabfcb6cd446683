// tarvo-runtime-stager: verifies and installs the document runtime from a
// pinned manifest and payload program. One operation per run, one thread.

#include "runtime-stager/command_line.hpp"

#include <string>
#include <vector>

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  return tarvo::runtime_stager::run_stager(arguments);
}

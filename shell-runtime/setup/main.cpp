// tarvo-shell-setup: prepares the machine for sandboxed shell commands, as
// the runner asks in one setup payload.

#include "shell-runtime/setup/setup_main.hpp"

#include <string>
#include <vector>

extern char** environ;

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
  return tarvo::shell_runtime::setup_helper_main(arguments, environment);
}

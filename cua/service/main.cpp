// tarvo-cua-service: the computer-use service that the desktop program
// starts as a child, and the input guardian it starts in turn.

#include "cua/service/entry/command_line.hpp"

#include <string>
#include <vector>

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  return tarvo::cua::service::run_service_entry(arguments);
}

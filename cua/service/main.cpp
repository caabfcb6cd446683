// tarvo-cua-service: the computer-use service that the desktop program
// starts as a child, and the input guardian it starts in turn. Beside the
// kernel's bwrap, tarvo-cua-service --watch-lifeline-fd=<fd> ends what is
// left of a kernel sandbox whose host is gone
// (platform/confinement/bubblewrap.hpp).

#include "cua/service/entry/command_line.hpp"
#include "platform/confinement/bubblewrap.hpp"

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]).starts_with(tarvo::platform::kLifelineWatchOption)) {
    tarvo::platform::watch_lifeline(
        static_cast<int>(std::strtol(argv[1] + tarvo::platform::kLifelineWatchOption.size(), nullptr, 10)));
  }
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  return tarvo::cua::service::run_service_entry(arguments);
}

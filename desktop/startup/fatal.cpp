#include "desktop/startup/fatal.hpp"

#include "common/logging/logging.hpp"
#include "desktop/startup/log_target.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>

namespace tarvo::desktop {

void fatal_stop(std::string_view label, std::string_view detail) {
  const std::string line = fmt::format("{}: {}", label, detail);
  common::logger(kLogTarget)->critical("{}", line);
  common::flush_logs();
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(nullptr);
  ::_exit(kFatalExitCode);
}

}  // namespace tarvo::desktop

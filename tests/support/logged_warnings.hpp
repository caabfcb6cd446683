#pragma once

// The warning (or other) lines every logger of the test program wrote since
// the first call, for tests that check a line was (or was not) logged. Header only:
// the test programs that use it link the logging of common/.

#include "common/logging/logging.hpp"

#include <spdlog/sinks/ringbuffer_sink.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::testing {

// The lines of `Level` and above written since the first call for that level.
template <spdlog::level::level_enum Level>
std::vector<std::string> lines_logged() {
  static const auto sink = [] {
    auto made = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256);
    made->set_level(Level);
    common::add_log_sink(made);
    return made;
  }();
  return sink->last_formatted();
}

inline std::vector<std::string> warnings_logged() { return lines_logged<spdlog::level::warn>(); }

// The warning lines ending in `text` (a logger made later may give every
// sink the program's own pattern, with its time and target in front).
inline std::size_t warnings_ending_with(std::string_view text) {
  const std::vector<std::string> lines = warnings_logged();
  const std::string ending = std::string(text) + "\n";
  return static_cast<std::size_t>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.ends_with(ending); }));
}

}  // namespace tarvo::testing

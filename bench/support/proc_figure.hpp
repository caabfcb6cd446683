#pragma once

// Figures of a process as /proc gives them in "<field>: <n> kB" lines
// (smaps_rollup, status).

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::bench {

// The figure of `field` in `file`, in MB; nothing when the file (or the
// process) is gone or has no such line.
inline std::optional<double> proc_figure_mb(const std::filesystem::path& file, std::string_view field) {
  std::ifstream lines(file);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.size() > field.size() && line.compare(0, field.size(), field) == 0 && line[field.size()] == ':') {
      return std::stod(line.substr(field.size() + 1)) / 1024.0;
    }
  }
  return std::nullopt;
}

}  // namespace tarvo::bench

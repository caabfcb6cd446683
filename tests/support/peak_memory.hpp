#pragma once

// The peak resident memory of the calling process, for the test programs
// that check a read costs no more memory than what it keeps.
//
//   if (!reset_peak()) ...;
//   const auto before = status_kib("VmRSS");
//   ... the read ...
//   const auto growth = peak_growth_kib(before);

#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

namespace tarvo::assistant::testing {

// A /proc/self/status value in KiB ("VmHWM", "VmRSS"); 0 when missing.
inline std::uint64_t status_kib(std::string_view name) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(name) && line.size() > name.size() && line[name.size()] == ':') {
      return std::stoull(line.substr(name.size() + 1));
    }
  }
  return 0;
}

// Makes the peak resident size start again from the current one.
inline bool reset_peak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

// How far the peak rose above `before` (a VmRSS reading), in KiB. The kernel
// adds up each thread's pages in batches, so a peak read after a resident
// size can be a few hundred KiB below it; that reads as no growth.
inline std::uint64_t peak_growth_kib(std::uint64_t before) {
  const std::uint64_t peak = status_kib("VmHWM");
  return peak > before ? peak - before : 0;
}

}  // namespace tarvo::assistant::testing

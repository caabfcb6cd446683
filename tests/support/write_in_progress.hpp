#pragma once

// The moment a kill test waits for: a child that replaces a file has begun
// writing its temporary file beside it. Watched without pause, so the kill
// lands while the new bytes still go to the temporary file; a writer that
// wrote in place would change the destination instead, which ends the
// watch too.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace tarvo::assistant::testing {

// A temporary file other than the files named in `present`.
inline bool temporary_file_in(const std::filesystem::path& folder, const std::vector<std::string>& present = {}) {
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".tmp-") && std::find(present.begin(), present.end(), name) == present.end()) return true;
  }
  return false;
}

// Returns once a temporary file appears in the destination's folder (files
// of `present`, there before, do not count), the destination's size leaves
// `old_size`, or two minutes have passed.
inline void watch_until_write_starts(const std::filesystem::path& destination, std::uintmax_t old_size,
                                     const std::vector<std::string>& present = {}) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  std::error_code error;
  while (!temporary_file_in(destination.parent_path(), present) &&
         std::filesystem::file_size(destination, error) == old_size && std::chrono::steady_clock::now() < give_up) {
  }
}

}  // namespace tarvo::assistant::testing

#pragma once

// The moment a kill test waits for: a child that replaces a file has begun
// writing its temporary file beside it. Watched without pause, so the kill
// lands while the new bytes still go to the temporary file; a writer that
// wrote in place would change the destination instead, which ends the
// watch too.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <system_error>

namespace tarvo::assistant::testing {

inline bool temporary_file_in(const std::filesystem::path& folder) {
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with(".tmp-")) return true;
  }
  return false;
}

// Returns once a temporary file appears in the destination's folder, the
// destination's size leaves `old_size`, or two minutes have passed.
inline void watch_until_write_starts(const std::filesystem::path& destination, std::uintmax_t old_size) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  std::error_code error;
  while (!temporary_file_in(destination.parent_path()) &&
         std::filesystem::file_size(destination, error) == old_size && std::chrono::steady_clock::now() < give_up) {
  }
}

}  // namespace tarvo::assistant::testing

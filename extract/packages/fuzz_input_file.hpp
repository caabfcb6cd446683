#pragma once

// A fuzz input as a file on disk, for the readers that take a path: one
// scratch folder a process, and the same file in it written again for each
// input, so a long run leaves one file behind rather than millions.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <stdlib.h>

namespace tarvo::extract {

// `name` names the scratch folder ("tarvo-<name>-XXXXXX" in the temporary
// folder) the first time; later calls write into the same one.
inline std::filesystem::path fuzz_input_file(std::string_view name, std::string_view extension,
                                             const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path folder = [name] {
    std::string pattern = (std::filesystem::temp_directory_path() / ("tarvo-" + std::string(name) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return std::filesystem::path(pattern);
  }();
  std::filesystem::path path = folder / ("input." + std::string(extension));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  out.close();
  if (!out) std::abort();
  return path;
}

}  // namespace tarvo::extract

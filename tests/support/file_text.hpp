#pragma once

// The whole content of a file as a test reads it back (bytes as they are;
// empty when the file cannot be opened).

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace tarvo::testing {

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace tarvo::testing

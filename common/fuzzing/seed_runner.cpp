// The main of a fuzz target built as an ordinary program (the ci build: gcc
// has no libFuzzer to link): runs the target's start-up checks, then its
// entry point once on each seed file named, folders read one level deep in
// name order. A check that disagrees with its reader on a seed fails here,
// under the test that names the target.
//   <target> FILE|FOLDER...

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

namespace fs = std::filesystem;

// The files named, a folder standing for its regular files; false when one
// cannot be read.
bool seed_files(int argc, char** argv, std::vector<fs::path>& files) {
  for (int i = 1; i < argc; ++i) {
    const fs::path named = argv[i];
    std::error_code error;
    if (!fs::exists(named, error)) {
      std::fprintf(stderr, "no seeds at %s: scripts/fuzz writes none for this target\n", named.c_str());
      return false;
    }
    if (!fs::is_directory(named, error)) {
      files.push_back(named);
      continue;
    }
    std::vector<fs::path> inside;
    for (fs::directory_iterator it(named, error), end; !error && it != end; it.increment(error)) {
      if (it->is_regular_file(error)) inside.push_back(it->path());
    }
    if (error) {
      std::fprintf(stderr, "cannot list %s: %s\n", named.c_str(), error.message().c_str());
      return false;
    }
    std::sort(inside.begin(), inside.end());
    files.insert(files.end(), inside.begin(), inside.end());
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<fs::path> files;
  if (!seed_files(argc, argv, files)) return 2;
  if (files.empty()) {
    std::fprintf(stderr, "%s: no seed files in the arguments\n", argc > 0 ? argv[0] : "seed runner");
    return 2;
  }
  if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    std::string bytes;
    if (in.is_open()) bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!in.is_open() || in.bad()) {
      std::fprintf(stderr, "cannot read %s\n", file.c_str());
      return 2;
    }
    // A copy of exactly the input's size, as libFuzzer passes it, so that a
    // read past its end is the address sanitizer's to report.
    auto data = std::make_unique<std::uint8_t[]>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), data.get());
    std::fprintf(stderr, "seed %s (%zu bytes)\n", file.c_str(), bytes.size());
    LLVMFuzzerTestOneInput(data.get(), bytes.size());
  }
  std::fprintf(stderr, "%zu seeds ran\n", files.size());
  return 0;
}

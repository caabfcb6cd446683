#include "tests/support/temp_dir.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace tarvo::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tarvo-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed for " + pattern);
  }
  path_ = pattern;
}

namespace {

// Removes all below the folder open at `top`, at any depth, by descriptors:
// a folder is entered by its name and left by "..", so no path grows with
// the depth (a test's folder may hold more levels than a path can name).
void remove_below(int top) {
  int at = ::dup(top);
  std::vector<std::string> names;
  while (at >= 0) {
    (void)::fchmod(at, 0700);
    DIR* listing = ::fdopendir(::dup(at));
    if (listing == nullptr) break;
    std::string folder;
    while (const dirent* entry = ::readdir(listing)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      struct stat status {};
      if (::fstatat(at, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode)) {
        folder = name;
        break;
      }
      (void)::unlinkat(at, name.c_str(), 0);
    }
    ::closedir(listing);
    if (!folder.empty()) {
      const int child = ::openat(at, folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) break;
      ::close(at);
      at = child;
      names.push_back(folder);
      continue;
    }
    if (names.empty()) break;
    const int up = ::openat(at, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(at);
    at = up;
    // What cannot be removed ends the removal: it would be met again.
    if (at < 0 || ::unlinkat(at, names.back().c_str(), AT_REMOVEDIR) != 0) break;
    names.pop_back();
  }
  if (at >= 0) ::close(at);
}

}  // namespace

TempDir::~TempDir() {
  const int top = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (top >= 0) {
    remove_below(top);
    ::close(top);
  }
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

namespace {

// Whether other accounts pass through every folder from / to `folder`, and
// none of them is a temporary folder a sandboxed command gets its own of.
bool in_everyones_sight(const std::filesystem::path& folder) {
  std::filesystem::path at;
  for (const auto& part : folder) {
    at /= part;
    if (at == "/tmp" || at == "/var/tmp" || at == "/dev/shm") return false;
    struct stat status {};
    if (::stat(at.c_str(), &status) != 0 || (status.st_mode & S_IXOTH) == 0) return false;
  }
  return true;
}

}  // namespace

std::filesystem::path folder_in_sight(const std::string& prefix) {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  std::filesystem::path base = program.parent_path();
  if (!in_everyones_sight(base) && ::geteuid() == 0 && in_everyones_sight("/var/cache")) base = "/var/cache";
  std::string pattern = (base / prefix).string() + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

}  // namespace tarvo::testing

/*
 * Creates a uniquely named folder and ties it to an object whose non-empty path_ means that it
 * owns the folder. Moving empties the source's path_, so just one object removes the folder.
 */
#include "platform/files/private_temp_dir.hpp"

#include "common/os_error.hpp"
#include "common/text/unicode.hpp"

#include <stdlib.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace tarvo::platform {

namespace fs = std::filesystem;

namespace {

fs::path temp_directory() {
  std::error_code error;
  fs::path dir = fs::temp_directory_path(error);
  // Reached, for example, when the environment names something that is not a directory.
  if (error) return fs::path("/tmp");
  return dir;
}

}  // namespace

tl::expected<PrivateTempDir, std::string> PrivateTempDir::create(std::string_view prefix) {
  const fs::path dir = temp_directory();
  // mkdtemp needs the six X at the very end and overwrites them in place, so afterwards this
  // string is the folder's real name.
  std::string pattern = (dir / (std::string(prefix) + "XXXXXX")).native();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return tl::unexpected("cannot create a temporary folder in " + common::lossy_utf8(dir.native()) + ": " +
                          common::os_error_text(errno));
  }
  return PrivateTempDir(fs::path(std::move(pattern)));
}

PrivateTempDir::PrivateTempDir(PrivateTempDir&& other) noexcept : path_(std::exchange(other.path_, fs::path())) {}

PrivateTempDir& PrivateTempDir::operator=(PrivateTempDir&& other) noexcept {
  if (this != &other) {
    // The folder held so far goes first, or its path would be lost and it would stay on disk.
    remove();
    path_ = std::exchange(other.path_, fs::path());
  }
  return *this;
}

PrivateTempDir::~PrivateTempDir() { remove(); }

void PrivateTempDir::remove() noexcept {
  if (path_.empty()) return;
  std::error_code ignored;
  fs::remove_all(path_, ignored);
  path_.clear();
}

}  // namespace tarvo::platform

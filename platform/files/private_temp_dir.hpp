#pragma once

// A private folder in the system's temporary directory ($TMPDIR, else
// /tmp) for work that must not be seen or changed by other users: made with
// mkdtemp (mode 0700, an unpredictable name ".tmp" followed by six letters
// and digits) and removed with everything in it when the object ends.

#include <tl/expected.hpp>

#include <filesystem>
#include <string>
#include <string_view>

namespace tarvo::platform {

class PrivateTempDir {
 public:
  // The name is `prefix` and six letters and digits. Fails with "cannot
  // create a temporary folder in {dir}: {error}".
  static tl::expected<PrivateTempDir, std::string> create(std::string_view prefix = ".tmp");

  PrivateTempDir(PrivateTempDir&& other) noexcept;
  PrivateTempDir& operator=(PrivateTempDir&& other) noexcept;
  PrivateTempDir(const PrivateTempDir&) = delete;
  PrivateTempDir& operator=(const PrivateTempDir&) = delete;
  // A failure to remove is ignored: nothing can be done about it here.
  ~PrivateTempDir();

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit PrivateTempDir(std::filesystem::path path) : path_(std::move(path)) {}
  void remove() noexcept;

  std::filesystem::path path_;
};

}  // namespace tarvo::platform

#pragma once

#include <filesystem>
#include <string>

namespace tarvo::testing {

// A private folder (mode 0700) for one test, removed with everything in it
// when the object goes out of scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& child) const { return path_ / child; }

 private:
  std::filesystem::path path_;
};

// A fresh folder (mode 0700) named `prefix`-XXXXXX for what a sandboxed
// command must find on the system as it is, outside every grant: /tmp,
// /var/tmp and /dev/shm are the command's own, so nothing of the test's
// there is in its sight. Beside the running test program when every folder
// on the way there lets other accounts through and none is one of those;
// for a build kept in a private folder or a temporary one, under
// /var/cache as root. Empty when none can be made; the test removes it.
std::filesystem::path folder_in_sight(const std::string& prefix);

}  // namespace tarvo::testing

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

// A fresh folder (mode 0700) named `prefix`-XXXXXX beside the running
// test program, for what a sandboxed command must find on the system as it
// is: /tmp and /var/tmp are the command's own, so nothing of the test's
// there is in its sight. Empty when none can be made; the test removes it.
std::filesystem::path folder_beside_program(const std::string& prefix);

}  // namespace tarvo::testing

/*
 * Builds a small tree of candidate programs and checks which one a PATH search returns. PATH and
 * the working folder are process-wide, so both are changed for the test and put back afterwards.
 */
#include "platform/session/program_path.hpp"

#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace tarvo::platform {
namespace {

namespace fs = std::filesystem;

// PATH for the test's lifetime.
class ScopedPath {
 public:
  explicit ScopedPath(const std::string& value) {
    // Copied before setenv, which may invalidate the pointer getenv returned.
    if (const char* old = std::getenv("PATH")) saved_ = old;
    ::setenv("PATH", value.c_str(), 1);
  }
  ~ScopedPath() {
    if (saved_) {
      ::setenv("PATH", saved_->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
  }

 private:
  // Empty when PATH was unset, so the destructor unsets it again.
  std::optional<std::string> saved_;
};

// chmod sets the mode after creation, so the umask cannot trim it.
void make_file(const fs::path& path, mode_t mode) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "#!/bin/sh\n";
  ::chmod(path.c_str(), mode);
}

TEST(ProgramPath, FindsTheFirstExecutableFileAlongPath) {
  tarvo::testing::TempDir dir;
  make_file(dir / "plain" / "browser", 0644);        // not executable
  fs::create_directories(dir / "folders" / "browser");  // a folder of that name
  make_file(dir / "bin" / "browser", 0755);
  make_file(dir / "later" / "browser", 0755);
  make_file(dir / "bin" / "other", 0755);
  fs::create_directories(dir / "links");
  fs::create_symlink(dir / "bin" / "other", dir / "links" / "linked-other");

  // The relative entry and the empty one would name the working folder.
  const fs::path cwd = fs::current_path();
  fs::current_path(dir / "bin");
  ScopedPath path("bin::" + (dir / "plain").string() + ":" + (dir / "folders").string() + ":" +
                  (dir / "bin").string() + ":" + (dir / "later").string() + ":" + (dir / "links").string());

  // The plain and folders entries come earlier but are passed over; later also has a match, but
  // bin precedes it.
  EXPECT_EQ(find_program_on_path("browser"), dir / "bin" / "browser");
  // The link's own path is returned, not its target.
  EXPECT_EQ(find_program_on_path("linked-other"), dir / "links" / "linked-other");
  EXPECT_EQ(find_program_on_path("missing"), std::nullopt);
  EXPECT_EQ(find_program_on_path("bin/browser"), std::nullopt);
  EXPECT_EQ(find_program_on_path(""), std::nullopt);
  {
    // Only in the working folder: not found.
    ScopedPath relative_only(":.:bin");
    // The working folder does hold an executable "other", so honouring the empty or "." entry
    // would find it.
    EXPECT_EQ(find_program_on_path("other"), std::nullopt);
  }
  // Leaves the temporary tree before dir is destroyed.
  fs::current_path(cwd);
}

}  // namespace
}  // namespace tarvo::platform

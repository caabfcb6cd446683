/*
 * Checks how a browser's program is found on PATH, using two folders of the test's own in place of
 * the real ones. Small scripts are installed one after another and the search is repeated after
 * each. Nothing is removed in between, so every expectation depends on the installs before it.
 * PATH belongs to the whole process and is put back at the end.
 */
#include "browser/bridge/browser_executable.hpp"

#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::browser {
namespace {

namespace fs = std::filesystem;

void install(const fs::path& program) {
  fs::create_directories(program.parent_path());
  // A newly created file has no execute permission, so the mode is set afterwards.
  std::ofstream(program) << "#!/bin/sh\n";
  ::chmod(program.c_str(), 0755);
}

TEST(BrowserExecutable, FindsEachBrowserByItsProgramNamesInOrder) {
  tarvo::testing::TempDir dir;
  // Empty means PATH was not set, which the end of the test restores by unsetting it.
  std::optional<std::string> saved;
  if (const char* path = std::getenv("PATH")) saved = path;
  ::setenv("PATH", ((dir / "a").string() + ":" + (dir / "b").string()).c_str(), 1);

  EXPECT_EQ(find_browser_executable(BrowserKind::chrome), std::nullopt);
  EXPECT_EQ(find_browser_executable(BrowserKind::edge), std::nullopt);
  install(dir / "a" / "chromium");
  EXPECT_EQ(find_browser_executable(BrowserKind::chrome), dir / "a" / "chromium");
  // google-chrome-stable comes before chromium, wherever it is on PATH.
  install(dir / "b" / "google-chrome-stable");
  EXPECT_EQ(find_browser_executable(BrowserKind::chrome), dir / "b" / "google-chrome-stable");
  EXPECT_EQ(find_browser_executable(BrowserKind::edge), std::nullopt);
  install(dir / "b" / "microsoft-edge");
  EXPECT_EQ(find_browser_executable(BrowserKind::edge), dir / "b" / "microsoft-edge");

  if (saved) {
    ::setenv("PATH", saved->c_str(), 1);
  } else {
    ::unsetenv("PATH");
  }
}

}  // namespace
}  // namespace tarvo::browser

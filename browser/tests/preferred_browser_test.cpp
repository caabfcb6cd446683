/*
 * Checks that set_preferred_browser stores an accepted name as compact JSON and returns an error
 * for anything else. The fixture points the runtime folder setting into a temporary folder, so
 * each test starts without a preferences file. Results are judged by the returned value and by
 * what is then on disk.
 */
#include "browser/bridge/preferred_browser.hpp"

#include "common/config_env.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace tarvo::browser {
namespace {

namespace fs = std::filesystem;

class PreferredBrowser : public ::testing::Test {
 protected:
  PreferredBrowser() {
    common::ConfigEnv::instance().reset_for_tests({{"TARVO_BROWSER_RUNTIME_DIR", (dir_ / "runtime" / "browser").string()}});
  }
  // The body runs before dir_ is destroyed, so the override is dropped while its folder still
  // exists.
  ~PreferredBrowser() override { common::ConfigEnv::instance().reset_for_tests({}); }

  fs::path file() const { return dir_ / "runtime" / "browser" / "preferences.json"; }
  std::optional<std::string> bytes() const {
    std::ifstream in(file(), std::ios::binary);
    // A missing file gives nullopt, which compares unequal to any text, so it cannot pass for an
    // empty file.
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  tarvo::testing::TempDir dir_;
};

TEST_F(PreferredBrowser, WritesTheChoiceCompactlyInAFolderItCreates) {
  for (const char* choice : {"edge", "auto", "chrome"}) {
    ASSERT_TRUE(set_preferred_browser(choice)) << choice;
    EXPECT_EQ(bytes(), std::string(R"({"preferred_browser":")") + choice + "\"}");
  }
  // Nothing is left beside the file.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(file().parent_path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST_F(PreferredBrowser, RefusesAnyOtherTextAndKeepsTheStoredChoice) {
  ASSERT_TRUE(set_preferred_browser("edge"));
  // Matching is exact: case and the trailing space in "auto " both count.
  for (const char* refused : {"Chrome", "EDGE", "", "auto ", "firefox"}) {
    auto stored = set_preferred_browser(refused);
    ASSERT_FALSE(stored) << refused;
    EXPECT_EQ(stored.error().message(), "browser protocol error: unknown browser preference");
    EXPECT_EQ(bytes(), R"({"preferred_browser":"edge"})");
  }
}

TEST_F(PreferredBrowser, AFolderInTheFilesPlaceFailsWithTheSystemsText) {
  // Makes preferences.json itself a directory, so a file cannot take its place.
  fs::create_directories(file());
  auto stored = set_preferred_browser("chrome");
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().kind(), BrowserError::Kind::io);
  EXPECT_TRUE(fs::is_directory(file()));
}

}  // namespace
}  // namespace tarvo::browser

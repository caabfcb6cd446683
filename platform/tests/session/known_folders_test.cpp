/*
 * Sets HOME and the XDG variables, then checks which folders the lookups report. An absolute XDG
 * value wins; an unset, empty or relative one gives way to a default under the home folder. The
 * home itself comes from HOME, or from the user database when HOME is unusable. The variables
 * belong to the whole process, so each override is scoped to its test or loop pass.
 */
#include "platform/session/known_folders.hpp"

#include "tests/support/logged_warnings.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;
using tarvo::platform::known_folder;
using tarvo::platform::KnownFolder;
using tarvo::platform::tarvo_data_dir;

using tarvo::testing::ScopedEnv;

TEST(KnownFolders, XdgVariablesWinOnlyWhenAbsolute) {
  tarvo::testing::TempDir dir;
  // The test creates none of these three folders, so the expected answers rest on path text alone.
  const std::string home = (dir / "home").string();
  const std::string data = (dir / "data").string();
  const std::string state = (dir / "state").string();
  struct Case {
    const char* label;
    std::optional<std::string> xdg_data, xdg_state;
    fs::path roaming, local;
  };
  const Case cases[] = {
      {"unset", std::nullopt, std::nullopt, fs::path(home) / ".local/share", fs::path(home) / ".local/state"},
      {"empty", "", "", fs::path(home) / ".local/share", fs::path(home) / ".local/state"},
      {"relative", "rel/data", "./state", fs::path(home) / ".local/share", fs::path(home) / ".local/state"},
      {"absolute", data, state, data, state},
  };
  ScopedEnv home_env("HOME", home);
  for (const auto& c : cases) {
    ScopedEnv data_env("XDG_DATA_HOME", c.xdg_data);
    ScopedEnv state_env("XDG_STATE_HOME", c.xdg_state);
    EXPECT_EQ(known_folder(KnownFolder::RoamingAppData), c.roaming) << c.label;
    EXPECT_EQ(known_folder(KnownFolder::LocalAppData), c.local) << c.label;
    // The program's folder follows the roaming one: with XDG_DATA_HOME at dir/data it is
    // dir/data/tarvo.
    EXPECT_EQ(tarvo_data_dir(), c.roaming / "tarvo") << c.label;
    EXPECT_EQ(known_folder(KnownFolder::Profile), fs::path(home)) << c.label;
  }
}

// A relative value is ignored and said once, however often it is looked up.
TEST(KnownFolders, ARelativeValueIsWarnedOfOnce) {
  tarvo::testing::warnings_logged();
  tarvo::testing::TempDir dir;
  ScopedEnv home_env("HOME", (dir / "home").string());
  // These values differ from the relative ones in the test above, so the counts below match only
  // this test's warnings.
  ScopedEnv data_env("XDG_DATA_HOME", "relative/warned-data");
  ScopedEnv state_env("XDG_STATE_HOME", "relative/warned-state");
  // Three passes look up each folder three times, yet each variable may add just one warning.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(known_folder(KnownFolder::RoamingAppData), dir / "home/.local/share");
    EXPECT_EQ(known_folder(KnownFolder::LocalAppData), dir / "home/.local/state");
  }
  EXPECT_EQ(tarvo::testing::warnings_ending_with("XDG_DATA_HOME is not an absolute path and is ignored: "
                                                 "relative/warned-data"),
            1u);
  EXPECT_EQ(tarvo::testing::warnings_ending_with("XDG_STATE_HOME is not an absolute path and is ignored: "
                                                 "relative/warned-state"),
            1u);
}

TEST(KnownFolders, ProfileFallsBackToTheUserDatabase) {
  // getpwuid returns static storage that a later call may overwrite, so pw_dir is copied into
  // expected before any lookup runs.
  const passwd* user = ::getpwuid(::getuid());
  // Without an entry for this user there is no home folder at all.
  const std::optional<fs::path> expected =
      user != nullptr ? std::optional<fs::path>(user->pw_dir) : std::nullopt;
  // With this unset, the roaming folder has to be built from the profile folder.
  ScopedEnv data_env("XDG_DATA_HOME", std::nullopt);
  for (const auto& home : {std::optional<std::string>(), std::optional<std::string>(""),
                           std::optional<std::string>("relative/home")}) {
    ScopedEnv home_env("HOME", home);
    EXPECT_EQ(known_folder(KnownFolder::Profile), expected) << home.value_or("(unset)");
    const auto roaming = known_folder(KnownFolder::RoamingAppData);
    // Without a home there is nothing to build on, so both must be empty together.
    EXPECT_EQ(roaming.has_value(), expected.has_value());
    if (roaming && expected) {
      EXPECT_EQ(*roaming, *expected / ".local/share");
    }
  }
}

}  // namespace

// The read-only checks behind the browser status's diagnostics: path rules,
// the registered host compared with the expected one, and the runtime
// folder compared with the default.

#include "browser/bridge/native_host_registration.hpp"

#include "browser/bridge/browser_discovery.hpp"

#include "common/config_env.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace tarvo::browser {
namespace {

namespace fs = std::filesystem;

// Checks path parsing and manifest reading on plain strings, then registers real host files under
// a temporary folder and compares them with an expected host. The diagnostics lean towards
// silence: a path or manifest that cannot be read properly counts as no difference instead of a
// mismatch. Environment variables and the process-wide configuration decide which folders are
// used, so the tests set them before calling anything that depends on them.
TEST(NativeHostChecks, PathsParseByThePosixRule) {
  using Parts = std::vector<std::string>;
  struct Case {
    std::string path;
    bool allow_current;
    std::optional<Parts> parts;
  };
  // Repeated and trailing slashes collapse, "." passes only when allowed, and ".." is refused even
  // then. The bytes C2 85 are a control character in UTF-8, and FF is not valid UTF-8 at all. The
  // literal is split before "b" because the hex escape would otherwise take it as another digit.
  // The last path is 4097 bytes with its slash.
  const std::vector<Case> cases = {
      {"/usr//lib/x/", false, Parts{"usr", "lib", "x"}},
      {"/usr/./lib/", true, Parts{"usr", "lib"}},
      {"/usr/./lib/", false, std::nullopt},
      {"/usr/../etc", true, std::nullopt},
      {"usr/lib", true, std::nullopt},
      {"", true, std::nullopt},
      {"/a\nb", true, std::nullopt},
      {"/a\xc2\x85" "b", true, std::nullopt},
      {"/\xff", true, std::nullopt},
      {"/" + std::string(4096, 'a'), true, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_host_path(c.path, c.allow_current), c.parts) << c.path;

  EXPECT_FALSE(paths_differ("/opt/tarvo/", "/opt//tarvo/."));
  EXPECT_TRUE(paths_differ("/opt/tarvo", "/opt/Tarvo")) << "letter case counts here";
  // If either path cannot be parsed the answer is false, so a relative path or one with ".." never
  // reports a difference.
  EXPECT_FALSE(paths_differ("opt/tarvo", "/srv"));
  EXPECT_FALSE(paths_differ("/opt/../srv", "/srv"));
}

TEST(NativeHostChecks, TheManifestsPathIsReadOnlyFromAHostManifest) {
  const auto manifest = [](std::string name, std::string type, nlohmann::json path) {
    return nlohmann::json{{"name", name}, {"type", type}, {"path", path}}.dump();
  };
  EXPECT_EQ(read_host_manifest_path(manifest("com.tarvo.browser", "stdio", "/opt/h")), "/opt/h");
  EXPECT_EQ(read_host_manifest_path(manifest("com.other", "stdio", "/opt/h")), std::nullopt);
  EXPECT_EQ(read_host_manifest_path(manifest("com.tarvo.browser", "pipe", "/opt/h")), std::nullopt);
  EXPECT_EQ(read_host_manifest_path(manifest("com.tarvo.browser", "stdio", 7)), std::nullopt);
  EXPECT_EQ(read_host_manifest_path(manifest("com.tarvo.browser", "stdio", "opt/h")), std::nullopt);
  // A leading double slash is refused here, although the parser above collapses repeated slashes
  // within a path.
  EXPECT_EQ(read_host_manifest_path(manifest("com.tarvo.browser", "stdio", "//srv/h")), std::nullopt);
  EXPECT_EQ(read_host_manifest_path(std::string(16385, ' ')), std::nullopt);
  EXPECT_EQ(read_host_manifest_path("[]"), std::nullopt);
}

class RegisteredHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The two hosts share a file name but live in different folders, so a comparison by name alone
    // could not tell them apart.
    fs::create_directories(dir_ / "a");
    std::ofstream(host_a_) << "a";
    std::ofstream(host_b_) << "b";
  }
  // The profile root Chrome's check reads: google-chrome, or chromium where
  // Chromium is the Chrome installed.
  fs::path copy() const {
    return *browser_user_data_dir("chrome") / "NativeMessagingHosts" / "com.tarvo.browser.json";
  }

  // Members are initialised in declaration order, and the ones below build their values from this
  // folder, so it must stay first.
  tarvo::testing::TempDir dir_;
  // The tests perform real registrations; these two variables keep them within the temporary
  // folder and away from the user's own profile.
  tarvo::testing::ScopedEnv state_{"XDG_STATE_HOME", (dir_ / "state").string()};
  tarvo::testing::ScopedEnv config_{"XDG_CONFIG_HOME", (dir_ / "config").string()};
  fs::path host_a_ = dir_ / "a" / "tarvo-browser-host";
  fs::path host_b_ = dir_ / "tarvo-browser-host";
};

TEST_F(RegisteredHostTest, AMismatchNeedsAReadableManifestNamingAnotherRealHost) {
  EXPECT_FALSE(registered_host_mismatch(BrowserKind::chrome, host_a_)) << "nothing registered";
  ASSERT_TRUE(register_native_host(host_a_).has_value());
  EXPECT_FALSE(registered_host_mismatch(BrowserKind::chrome, host_a_)) << "the same host";
  EXPECT_TRUE(registered_host_mismatch(BrowserKind::chrome, host_b_)) << "another installation's host";
  EXPECT_FALSE(registered_host_mismatch(BrowserKind::chrome, dir_ / "missing")) << "the expected host must open";

  // A manifest reached through a link counts as none.
  fs::rename(copy(), dir_ / "elsewhere.json");
  // The manifest's content is unchanged and would name another host than host_b_, so the link is
  // what turns the answer to false.
  fs::create_symlink(dir_ / "elsewhere.json", copy());
  EXPECT_FALSE(registered_host_mismatch(BrowserKind::chrome, host_b_));
  fs::remove(copy());
  // A registered host reached through a link counts as none.
  fs::create_directory_symlink(dir_ / "a", dir_ / "linked");
  // Registering through a linked folder succeeds; it is the later comparison that disregards such
  // a host.
  ASSERT_TRUE(register_native_host(dir_ / "linked" / "tarvo-browser-host").has_value());
  EXPECT_FALSE(registered_host_mismatch(BrowserKind::chrome, host_b_));
  // An oversized manifest counts as none.
  std::ofstream(copy()) << std::string(16385, ' ');
  EXPECT_FALSE(registered_host_mismatch(BrowserKind::chrome, host_b_));
}

// The program's own record of the host, in its state folder, is the user's
// alone: every folder it made 0700 (one it finds wider narrowed), the file
// 0600.
TEST_F(RegisteredHostTest, TheProgramsOwnRecordIsPrivate) {
  fs::create_directories(dir_ / "state" / "Tarvo" / "Browser");
  // The mode is set explicitly because the umask could already have narrowed the new folder,
  // leaving nothing for registration to correct.
  fs::permissions(dir_ / "state" / "Tarvo" / "Browser", fs::perms(0755));
  ASSERT_TRUE(register_native_host(host_a_).has_value());
  const auto mode = [](const fs::path& path) {
    // Reads the entry itself without following a link, and keeps the special mode bits along with
    // the nine access bits.
    return static_cast<unsigned>(fs::symlink_status(path).permissions() & fs::perms::mask);
  };
  EXPECT_EQ(mode(dir_ / "state" / "Tarvo" / "Browser"), 0700u);
  EXPECT_EQ(mode(dir_ / "state" / "Tarvo" / "Browser" / "com.tarvo.browser.json"), 0600u);
  // With the whole tree gone, the next registration has to create all three levels, so the modes
  // of the parents are checked too.
  fs::remove_all(dir_ / "state");
  ASSERT_TRUE(register_native_host(host_a_).has_value());
  for (const fs::path& made : {dir_ / "state", dir_ / "state" / "Tarvo", dir_ / "state" / "Tarvo" / "Browser"}) {
    EXPECT_EQ(mode(made), 0700u) << made;
  }
}

TEST(NativeHostChecks, TheRuntimeIsIsolatedOnlyInAnotherAbsoluteFolder) {
  tarvo::testing::TempDir home;
  tarvo::testing::ScopedEnv home_env{"HOME", home.path().string()};
  struct Case {
    std::optional<std::string> configured;
    bool isolated;
  };
  // A trailing slash or "." still names the default folder under HOME, and a relative setting does
  // not count as isolated.
  const std::vector<Case> cases = {
      {std::nullopt, false},
      {(home.path() / ".tarvo" / "browser").string() + "/", false},
      {(home.path() / ".tarvo" / "browser" / ".").string(), false},
      {(home.path() / "other").string(), true},
      {"relative/runtime", false},
  };
  for (const Case& c : cases) {
    if (c.configured) {
      common::ConfigEnv::instance().reset_for_tests({{"TARVO_BROWSER_RUNTIME_DIR", *c.configured}});
    } else {
      common::ConfigEnv::instance().reset_for_tests({});
    }
    EXPECT_EQ(runtime_isolated(), c.isolated) << c.configured.value_or("(unset)");
  }
  // The configuration is shared by the whole process, so the last case's override would otherwise
  // reach tests that run later.
  common::ConfigEnv::instance().reset_for_tests({});
}

}  // namespace
}  // namespace tarvo::browser

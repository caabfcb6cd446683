// What the bridge learns without a browser running: the default browser
// from mimeapps.list, the preference, the extension's state across
// profiles, and the two file readers it stands on.

#include "browser/bridge/browser_discovery.hpp"

#include "browser/bridge/bridge_files.hpp"
#include "browser/bridge/extension_ids.hpp"
#include "common/config_env.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tarvo::browser {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Replaces any earlier text, so a test can call it again on the same path to change a file between
// two reads.
void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The deadline is counted from the call, so each use gets a full minute and time plays no part in
// the result.
CallLimits far_limits() { return CallLimits{std::chrono::steady_clock::now() + 60s}; }

constexpr std::string_view kTestId = "pdeikfnnbfekbbcbgblnhcbafihijdhf";
constexpr std::string_view kChromeId = "aeeiahmijdibcdhfmoacdmmipbcpeppe";

// Points the four XDG variables into a folder of the test's own, so the lists and profiles of the
// machine running it don't count.
class BrowserDiscovery : public ::testing::Test {
 protected:
  // Must stay the first member: the initialisers below use it, and as members are destroyed in
  // reverse order it outlives them.
  tarvo::testing::TempDir dir_;
  tarvo::testing::ScopedEnv config_{"XDG_CONFIG_HOME", (dir_ / "config").string()};
  tarvo::testing::ScopedEnv config_dirs_{"XDG_CONFIG_DIRS", (dir_ / "etc").string()};
  tarvo::testing::ScopedEnv data_{"XDG_DATA_HOME", (dir_ / "data").string()};
  tarvo::testing::ScopedEnv data_dirs_{"XDG_DATA_DIRS", (dir_ / "share").string()};
};

// Lists are added from the lowest rank to the highest and none is removed, so each new answer has
// to win over the ones already there.
TEST_F(BrowserDiscovery, DefaultBrowserFromTheFirstListThatNamesOne) {
  EXPECT_EQ(detect_default_browser(), std::nullopt);
  write_file(dir_ / "share" / "applications" / "mimeapps.list",
             "[Default Applications]\nx-scheme-handler/https=microsoft-edge.desktop;\n");
  EXPECT_EQ(detect_default_browser(), BrowserKind::edge);
  // Holds several decoys: the https line under another heading and the text/html line both name a
  // different browser. The line that counts has spaces around the equals sign, a capital letter
  // and a second entry, and its first entry decides.
  write_file(dir_ / "etc" / "mimeapps.list",
             "[Added Associations]\nx-scheme-handler/https=firefox.desktop\n[Default Applications]\n"
             "text/html=firefox.desktop\nx-scheme-handler/https = Chromium.desktop;firefox.desktop\n");
  EXPECT_EQ(detect_default_browser(), BrowserKind::chrome) << "config folders come before data folders";
  // The search ends at this list. Had it gone on to the lower ones, the answer would be chrome,
  // not nullopt.
  write_file(dir_ / "config" / "mimeapps.list", "[Default Applications]\nx-scheme-handler/https=firefox.desktop\n");
  EXPECT_EQ(detect_default_browser(), std::nullopt) << "the user's own choice decides, even for another browser";
}

TEST_F(BrowserDiscovery, PreferenceReadsOnlyTheExactWords) {
  // The preference file is looked up in this runtime folder, which does not exist until the loop
  // writes the first case.
  common::ConfigEnv::instance().reset_for_tests({{"TARVO_BROWSER_RUNTIME_DIR", (dir_ / "runtime").string()}});
  const std::pair<std::string, std::string> cases[] = {
      {"{\"preferred_browser\":\"edge\"}", "edge"},   {"{\"preferred_browser\":\"chrome\"}", "chrome"},
      {"{\"preferred_browser\":\"Edge\"}", "auto"},   {"{\"preferred_browser\":1}", "auto"},
      {"{\"other\":\"edge\"}", "auto"},               {"not json", "auto"},
  };
  EXPECT_EQ(read_preferred_browser(), "auto") << "no file";
  for (const auto& [text, preference] : cases) {
    write_file(dir_ / "runtime" / "preferences.json", text);
    EXPECT_EQ(read_preferred_browser(), preference) << text;
  }
  // The configuration is shared by the whole process, so the override is cleared before the folder
  // it names goes away.
  common::ConfigEnv::instance().reset_for_tests({});
}

// The steps build on one another: each writes or removes files in the same profile tree, so their
// order matters.
TEST_F(BrowserDiscovery, ExtensionStateAcrossProfiles) {
  const auto user_data = browser_user_data_dir("chrome");
  ASSERT_TRUE(user_data.has_value());
  // Checked before anything is written, so the profile files below can only land in the test's own
  // folder.
  ASSERT_EQ(user_data->parent_path(), dir_ / "config");
  EXPECT_EQ(extension_install_state("chrome", far_limits()), (nlohmann::json{{"state", "not_installed"}, {"version", nullptr}}));

  const auto preferences = [](std::string_view id, const std::string& entry) {
    return "{\"extensions\":{\"settings\":{\"" + std::string(id) + "\":" + entry + "}}}";
  };
  write_file(*user_data / "Local State",
             "{\"profile\":{\"info_cache\":{\"Default\":{},\"Profile 2\":{},\"Profile 3a\":{},\"Guest Profile\":{}}}}");
  // The state of 0 decides here, although the list of disable reasons is empty.
  write_file(*user_data / "Default" / "Preferences", preferences(kTestId, "{\"state\":0,\"disable_reasons\":[]}"));
  EXPECT_EQ(extension_install_state("chrome", far_limits())["state"], "disabled");
  // Has no state at all: an empty list of disable reasons is enough for enabled. The version comes
  // from the manifest inside the entry.
  write_file(*user_data / "Profile 2" / "Preferences",
             preferences(kChromeId, "{\"disable_reasons\":[],\"manifest\":{\"version\":\"1.4.2\"}}"));
  EXPECT_EQ(extension_install_state("chrome", far_limits()),
            (nlohmann::json{{"state", "enabled"}, {"version", "1.4.2"}}))
      << "enabled anywhere outweighs disabled elsewhere";
  // A profile Local State does not name is not read.
  write_file(*user_data / "Profile 3a" / "Preferences", preferences(kChromeId, "{\"state\":0}"));
  EXPECT_EQ(extension_install_state("chrome", far_limits())["state"], "enabled");

  // Entries judged one by one.
  struct Case {
    std::string entry;
    std::string state;
  };
  // An entry that can't be judged still shows that the extension is there, hence installed for a
  // negative reason, a state written as 1.0 and an array. As a number, disable_reasons means
  // disabled at 2 and enabled at 0.
  const Case cases[] = {
      {"{\"disable_reasons\":2}", "disabled"},  {"{\"disable_reasons\":-1}", "installed"},
      {"{\"state\":1}", "enabled"},             {"{\"state\":1.0}", "installed"},
      {"{\"disable_reasons\":0}", "enabled"},   {"[1]", "installed"},
  };
  // This profile's enabled entry would outweigh whatever the loop writes to Default.
  fs::remove_all(*user_data / "Profile 2");
  for (const auto& c : cases) {
    write_file(*user_data / "Default" / "Preferences", preferences(kTestId, c.entry));
    EXPECT_EQ(extension_install_state("chrome", far_limits())["state"], c.state) << c.entry;
  }
  // Secure Preferences replaces the entry; an unpacked folder alone is
  // installed.
  write_file(*user_data / "Default" / "Secure Preferences", preferences(kTestId, "{\"state\":1}"));
  // Preferences still holds the loop's last entry, [1], which alone gives installed, so enabled
  // can only come from Secure Preferences.
  EXPECT_EQ(extension_install_state("chrome", far_limits())["state"], "enabled");
  fs::remove(*user_data / "Default" / "Preferences");
  fs::remove(*user_data / "Default" / "Secure Preferences");
  // With both preference files gone, this folder is the only evidence left. The version stays
  // null: it is not taken from the folder's name.
  fs::create_directories(*user_data / "Default" / "Extensions" / kChromeId / "1.0_0");
  EXPECT_EQ(extension_install_state("chrome", far_limits()), (nlohmann::json{{"state", "installed"}, {"version", nullptr}}));

  // A preferences file over 32 MiB counts as absent; a passed deadline
  // answers unknown.
  write_file(*user_data / "Default" / "Preferences",
             preferences(kTestId, "{\"state\":1,\"pad\":\"" + std::string(33u << 20, 'x') + "\"}"));
  // 33 MiB of padding puts the file over the limit. If it were read, its state of 1 would give
  // enabled; installed comes from the folder made above.
  EXPECT_EQ(extension_install_state("chrome", far_limits())["state"], "installed");
  // The whole object is compared: an unknown answer has no version key, where the other answers
  // carry a null one.
  EXPECT_EQ(extension_install_state("chrome", CallLimits{std::chrono::steady_clock::now() - 1ms}),
            (nlohmann::json{{"state", "unknown"}}));
}

TEST_F(BrowserDiscovery, BridgeFilesAreBoundedAndNeverLinks) {
  // The limit is inclusive: 8192 bytes are read, and one more is an error.
  write_file(dir_ / "record", std::string(8192, 'r'));
  EXPECT_EQ(read_bridge_file(dir_ / "record", 8192, far_limits())->size(), 8192u);
  write_file(dir_ / "record", std::string(8193, 'r'));
  EXPECT_EQ(read_bridge_file(dir_ / "record", 8192, far_limits()).error().message(),
            "browser protocol error: bridge file too large");
  fs::create_symlink(dir_ / "record", dir_ / "link");
  // The link's target is over the limit by now, yet the error is about the kind of file: a link is
  // refused before any size counts.
  EXPECT_EQ(read_bridge_file(dir_ / "link", 8192, far_limits()).error().message(),
            "browser protocol error: not a regular bridge file");
  EXPECT_EQ(read_bridge_file(dir_.path(), 8192, far_limits()).error().message(),
            "browser protocol error: not a regular bridge file");
  // The record still has 8193 bytes, so this also shows that a passed deadline is reported ahead
  // of the size.
  EXPECT_EQ(read_bridge_file(dir_ / "record", 8192, CallLimits{std::chrono::steady_clock::now() - 1ms}).error().message(),
            "browser operation timed out: read deadline");
  // The deadline is far off, so only the callback can end this read.
  CallLimits cancelled = far_limits();
  cancelled.cancelled = [] { return true; };
  EXPECT_EQ(read_bridge_file(dir_ / "record", 8192, cancelled).error().message(), "browser request cancelled");
  EXPECT_FALSE(read_json_file(dir_ / "link").has_value());
  // The brackets balance, so this is valid JSON and only its depth of 129 can be the reason for
  // refusing it.
  write_file(dir_ / "deep.json", std::string(129, '[') + std::string(129, ']'));
  EXPECT_FALSE(read_json_file(dir_ / "deep.json").has_value());
}

}  // namespace
}  // namespace tarvo::browser

// The browser status the settings page shows, built against headless
// Chromium that runs the tests' extension through the host the status
// registered, in a home folder of the test's own.

#include "browser/bridge/browser_dispatch.hpp"
#include "browser/bridge/native_host_registration.hpp"
#include "browser/host/tests/chromium_instance.hpp"
#include "common/config_env.hpp"
#include "desktop/commands/browser/browser_commands.hpp"
#include "desktop/commands/records.hpp"
#include "desktop/operations/browser_bridge.hpp"
#include "desktop/operations/shared_operations.hpp"
#include "platform/shell/shell_headless.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wait.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tarvo::desktop {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Gives each test a folder of its own for the program's resources, the browser configuration and
// the bridge's runtime files, so that nothing is registered in the user's real home.
class BrowserStatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    common::ConfigEnv::instance().reset_for_tests({{"TARVO_BROWSER_RUNTIME_DIR", runtime_.string()}});
    // The program's resources: the host in Helpers, the extension's files.
    fs::create_directories(resources_ / "Helpers");
    // `browser_host_exe_path` has to resolve to this copy; the manifest check in the test compares
    // against the same path.
    fs::copy_file(TARVO_BROWSER_HOST, resources_ / "Helpers" / "tarvo-browser-host");
    fs::create_directories(resources_ / "BrowserExtension");
    // An empty JSON object is enough for the status to count the extension as present. The
    // temporary stream is closed at the end of the statement, so the file is complete before it is
    // looked for.
    std::ofstream(resources_ / "BrowserExtension" / "manifest.json") << "{}";
    shell_.set_resource_dir(resources_);
  }
  // The configuration is one instance shared by the whole process, so the runtime folder set above
  // would otherwise carry over into later tests.
  void TearDown() override { common::ConfigEnv::instance().reset_for_tests({}); }

  // Declared first because the members below are built from it, and members are destroyed in
  // reverse order, so the folder outlasts them.
  tarvo::testing::TempDir dir_;
  tarvo::testing::ScopedEnv state_{"XDG_STATE_HOME", (dir_ / "state").string()};
  tarvo::testing::ScopedEnv config_{"XDG_CONFIG_HOME", (dir_ / "config").string()};
  tarvo::testing::ScopedEnv run_{"XDG_RUNTIME_DIR", (dir_ / "run").string()};
  fs::path runtime_ = dir_ / "runtime";
  fs::path resources_ = dir_ / "resources";
  platform::HeadlessShell shell_;
};

TEST_F(BrowserStatusTest, ShowsTheRegisteredHostAndTheConnectedChromium) {
  // Registration has to come before Chromium starts: the browser finds the host through the
  // manifest written here, in the configuration folder that XDG_CONFIG_HOME points to.
  ASSERT_TRUE(browser::register_native_host(browser_host_exe_path(shell_)).has_value());
  const std::string manifest = (dir_ / "config" / "chromium" / "NativeMessagingHosts" / "com.tarvo.browser.json").string();
  std::ifstream in(manifest);
  const json written = json::parse(in);
  EXPECT_EQ(written["path"], (resources_ / "Helpers" / "tarvo-browser-host").string());

  browser::host::ChromiumInstance chromium(dir_ / "config" / "chromium", std::nullopt, runtime_, dir_.path());
  // Waits for two things, one live endpoint and the browser details on it, because an endpoint can
  // be listed before it has any. The size check comes first, so `front()` is not called on an
  // empty list.
  ASSERT_TRUE(tarvo::testing::wait_until(
      [] {
        const auto live = browser::list_live_endpoints();
        return live.size() == 1 && live.front().browser.has_value();
      },
      60s))
      << "Chromium starts the registered host by itself";

  auto status = discover_browsers(shell_);
  ASSERT_TRUE(status.has_value()) << status.error();
  // The ordered JSON type keeps members in the order they were inserted, so the comparison below
  // pins the order of the members as well as their names.
  const nlohmann::ordered_json shown = serialize_browser_status(*status);
  std::vector<std::string> members;
  for (const auto& [key, value] : shown.items()) members.push_back(key);
  EXPECT_EQ(members, (std::vector<std::string>{"chrome_installed", "edge_installed", "edge_store_available",
                                               "any_extension_connected", "preferred_browser", "browsers",
                                               "chrome_extension_connected", "native_host_installed",
                                               "native_host_auto_setup_available", "automatic_install_available",
                                               "extension_id", "extension_path", "protocol_version",
                                               "connected_instances"}));
  EXPECT_EQ(shown["native_host_installed"], true);
  EXPECT_EQ(shown["any_extension_connected"], true);
  EXPECT_EQ(shown["chrome_extension_connected"], true);
  EXPECT_EQ(shown["extension_path"], (resources_ / "BrowserExtension").string());
  // Must stop the test on a mismatch, because the two rows are indexed right after it.
  ASSERT_EQ(shown["browsers"].size(), 2u);
  const auto& chrome = shown["browsers"][0];
  EXPECT_EQ(chrome["id"], "chrome");
  EXPECT_EQ(chrome["connected"], true);
  EXPECT_EQ(chrome["extension_state"], "connected");
  EXPECT_EQ(chrome["connection_diagnostic"], nullptr);
  EXPECT_EQ(chrome["store_url"], "https://chromewebstore.google.com/detail/aeeiahmijdibcdhfmoacdmmipbcpeppe");
  EXPECT_EQ(shown["browsers"][1]["connected"], false);
  EXPECT_EQ(shown["browsers"][1]["connection_diagnostic"], "isolated_runtime") << "this test runs its own runtime folder";
  ASSERT_EQ(shown["connected_instances"].size(), 1u);
  EXPECT_EQ(shown["connected_instances"][0]["version"], "1.0.0");
  EXPECT_EQ(shown["connected_instances"][0]["browser"], "chrome");
  // The row keeps the id `chrome` while its name and program are those of Chromium, so this test
  // needs Chromium installed at that path.
  EXPECT_EQ(chrome["name"], "Chromium") << "the browser this machine has";
  EXPECT_EQ(chrome["program"], "/usr/bin/chromium");

  // A browser that stops answering costs the status one hello's wait, so
  // the settings still reach their final state within five seconds.
  chromium.pause();
  const auto asked = std::chrono::steady_clock::now();
  auto stalled = discover_browsers(shell_);
  const auto took = std::chrono::steady_clock::now() - asked;
  // Resumed before any assertion, so that a failed one does not leave the test with a paused
  // browser.
  chromium.resume();
  ASSERT_TRUE(stalled.has_value()) << stalled.error();
  EXPECT_LT(took, 5s);
  // A silent browser is left out of the instances, and the status as a whole still succeeds.
  EXPECT_TRUE(stalled->connected_instances.empty());

  // Comes last because the missing manifest turns the whole status into an error.
  fs::remove(resources_ / "BrowserExtension" / "manifest.json");
  auto missing = discover_browsers(shell_);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "Tarvo Browser extension resources are missing");
}

}  // namespace
}  // namespace tarvo::desktop

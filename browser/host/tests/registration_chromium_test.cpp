// Registration of the native host in a home folder of the test's own: the
// manifest and its copies in each browser's folder, the failures of the
// vendor loop, and Chromium on its default profile root starting the
// registered host by itself.

#include "browser/bridge/browser_dispatch.hpp"
#include "browser/bridge/native_host_registration.hpp"
#include "browser/host/tests/chromium_instance.hpp"

#include "common/config_env.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wait.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tarvo::browser::host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tarvo::testing::wait_until;

// Binary mode keeps the bytes unchanged for the exact comparisons below. A file that cannot be
// opened reads as an empty string, so a missing copy fails against the expected text instead of
// throwing.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Points the state, config and runtime roots into a temporary folder, so registration writes
// there. `dir_` has to stay declared before the environment members: their initialisers use its
// path, and they are destroyed before it.
class NativeHostRegistration : public ::testing::Test {
 protected:
  fs::path manifest() const { return dir_ / "state" / "Tarvo" / "Browser" / "com.tarvo.browser.json"; }
  // `vendor` may hold a slash: "BraveSoftware/Brave-Browser" gives two nested folders under the
  // config root.
  fs::path copy_in(const std::string& vendor) const {
    return dir_ / "config" / vendor / "NativeMessagingHosts" / "com.tarvo.browser.json";
  }

  tarvo::testing::TempDir dir_;
  tarvo::testing::ScopedEnv state_{"XDG_STATE_HOME", (dir_ / "state").string()};
  tarvo::testing::ScopedEnv config_{"XDG_CONFIG_HOME", (dir_ / "config").string()};
  tarvo::testing::ScopedEnv run_{"XDG_RUNTIME_DIR", (dir_ / "run").string()};
  // The order matters: the failure test treats an index here as the position in the registration
  // loop, so it must match the order in which vendors are registered.
  const std::vector<std::string> vendors_ = {"google-chrome", "microsoft-edge", "chromium", "BraveSoftware/Brave-Browser"};
};

TEST_F(NativeHostRegistration, WritesOneManifestAndItsCopiesTheSameEachTime) {
  EXPECT_FALSE(native_host_installed());
  ASSERT_TRUE(register_native_host(fs::path(TARVO_BROWSER_HOST)).has_value());
  const std::string first = read_file(manifest());
  ASSERT_TRUE(register_native_host(fs::path(TARVO_BROWSER_HOST)).has_value());
  EXPECT_EQ(read_file(manifest()), first) << "byte for byte";
  // Spelled out whole, so key order, two-space indentation and the absence of a final newline are
  // all held fixed. The host path is expected in lexically normal form, with "a/../b" reduced to
  // "b".
  EXPECT_EQ(first, "{\n"
                   "  \"allowed_origins\": [\n"
                   "    \"chrome-extension://flaocgdhihbopnjlgbmehckgpdkplmbg/\",\n"
                   "    \"chrome-extension://aeeiahmijdibcdhfmoacdmmipbcpeppe/\",\n"
                   "    \"chrome-extension://cmpoijdjiebcfpiendedilccohfnmhlf/\",\n"
                   "    \"chrome-extension://pdeikfnnbfekbbcbgblnhcbafihijdhf/\"\n"
                   "  ],\n"
                   "  \"description\": \"Authenticated bridge between Tarvo and its browser extension\",\n"
                   "  \"name\": \"com.tarvo.browser\",\n"
                   "  \"path\": \"" + fs::path(TARVO_BROWSER_HOST).lexically_normal().string() + "\",\n"
                   "  \"type\": \"stdio\"\n"
                   "}");
  for (const auto& vendor : vendors_) EXPECT_EQ(read_file(copy_in(vendor)), first) << vendor;
  EXPECT_TRUE(native_host_installed());
  // Nothing left behind by the renames.
  EXPECT_EQ(std::distance(fs::directory_iterator(manifest().parent_path()), fs::directory_iterator()), 1);

  // An error given in place of the host path comes back word for word.
  const auto missing = register_native_host(tl::unexpected(std::string("Tarvo Browser Host resources are missing. Reinstall Tarvo.")));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "Tarvo Browser Host resources are missing. Reinstall Tarvo.");
}

TEST_F(NativeHostRegistration, TheFirstVendorThatFailsEndsTheLoopAndKeepsTheEarlierOnes) {
  struct Case {
    const char* label;
    fs::path blocked;  // made a file, or a folder where the copy goes
    bool folder;
    std::string prefix;
    // How many vendors, counted from the front of `vendors_`, still get their copy.
    std::size_t registered;
  };
  // "microsoft-edge" has index 1, so only index 0 is registered; "chromium" has index 2, so
  // indexes 0 and 1 are.
  const std::vector<Case> cases = {
      {"a profile root that is a file", dir_ / "config" / "microsoft-edge", false, "Cannot register browser host (", 1},
      {"a copy that is a folder", copy_in("chromium"), true, "Cannot register browser host manifest (", 2},
  };
  for (const Case& c : cases) {
    // Without this, copies from the previous case would be counted as registered in this one.
    fs::remove_all(dir_ / "config");
    fs::create_directories(c.blocked.parent_path());
    if (c.folder) {
      // The entry inside keeps the folder from being empty, so neither a rename nor a plain remove
      // can clear the way for the copy.
      fs::create_directories(c.blocked / "inside");
    } else {
      std::ofstream(c.blocked) << "x";
    }
    const auto result = register_native_host(fs::path(TARVO_BROWSER_HOST));
    ASSERT_FALSE(result.has_value()) << c.label;
    EXPECT_TRUE(result.error().starts_with(c.prefix)) << c.label << ": " << result.error();
    // A folder at the copy's path, or a path below a plain file, is not a regular file, so the
    // blocked vendor counts as unregistered, like those after it.
    for (std::size_t i = 0; i < vendors_.size(); ++i) {
      EXPECT_EQ(fs::is_regular_file(copy_in(vendors_[i])), i < c.registered) << c.label << " " << vendors_[i];
    }
  }
}

TEST_F(NativeHostRegistration, ChromiumOnItsDefaultProfileRootStartsTheRegisteredHost) {
  ASSERT_TRUE(locate_browser_executable(BrowserKind::chrome).has_value()) << "Chromium is installed";
  const fs::path runtime = dir_ / "runtime";
  common::ConfigEnv::instance().reset_for_tests({{"TARVO_BROWSER_RUNTIME_DIR", runtime.string()}});
  ASSERT_TRUE(register_native_host(fs::path(TARVO_BROWSER_HOST)).has_value());
  {
    // This profile root is the folder that holds the "chromium" copy of the manifest, and
    // `runtime` is the directory set in the configuration above. The inner scope ends the instance
    // before that configuration is reset.
    ChromiumInstance chromium(dir_ / "config" / "chromium", std::nullopt, runtime, dir_.path());
    std::vector<Endpoint> live;
    // The list is refreshed on each poll, and the emptiness test comes first so that `front()` is
    // not reached on an empty list.
    EXPECT_TRUE(wait_until([&] { return !(live = list_live_endpoints()).empty() && live.front().browser; }, 60s));
    const auto hellos = hello_all_browsers(SessionContext{"default"});
    ASSERT_EQ(hellos.size(), 1u);
    EXPECT_EQ(hellos[0]["version"], "1.0.0");
  }
  common::ConfigEnv::instance().reset_for_tests({});
}

}  // namespace
}  // namespace tarvo::browser::host

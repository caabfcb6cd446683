// Tarvo's extension install as root on Debian's Chromium, in a private
// system: a mount namespace whose /etc is a copy of the machine's (with
// Debian's /etc/chromium.d/extensions wrapper), whose /usr/share/chromium
// is a copy of its own and whose /opt is empty, so nothing of the machine's
// /usr/share or /etc is written. A record an earlier version left in
// /usr/share/chromium/extensions makes Chromium report a broken extension;
// after Tarvo's install the record is gone, the unpacked extension is
// linked there, the settings say so, and Chromium starts with no load error
// and runs the extension, which starts the registered host.

#include "browser/bridge/browser_dispatch.hpp"
#include "browser/bridge/extension_ids.hpp"
#include "browser/host/tests/chromium_instance.hpp"
#include "common/config_env.hpp"
#include "tests/support/file_text.hpp"
#include "tests/support/private_system.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wait.hpp"
#include "tools/tests/harness_runner.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using tarvo::testing::PrivateSystem;
using tarvo::testing::TempDir;

constexpr const char* kOldRecord =
    "{\n  \"external_update_url\": \"https://clients2.google.com/service/update2/crx\"\n}";
constexpr const char* kLoadError = "Manifest file is missing or unreadable";

// Chromium started inside the private system through Debian's wrapper, its
// error output in `log`; ended (and reaped) when dropped.
class WrappedChromium {
 public:
  WrappedChromium(const PrivateSystem& system, const fs::path& profile, const fs::path& log,
                  const std::vector<std::string>& environment)
      : started_(system.start({"/bin/sh", "-c",
                               "exec /usr/bin/chromium --headless=new --no-sandbox --disable-gpu --no-first-run --enable-logging=stderr "
                               "--user-data-dir='" + profile.string() + "' about:blank 2>'" + log.string() + "'"},
                              environment)) {}
  ~WrappedChromium() {
    if (started_.pid > 0) ::kill(started_.pid, SIGTERM);
    (void)PrivateSystem::finish(started_);
  }
  WrappedChromium(const WrappedChromium&) = delete;
  WrappedChromium& operator=(const WrappedChromium&) = delete;

 private:
  PrivateSystem::Started started_;
};

TEST(BrowserInstallAsRoot, DebiansChromiumLoadsTheLinkedExtensionAndNoLongerTheOldRecord) {
  if (auto reason = PrivateSystem::unavailable_reason()) GTEST_SKIP() << *reason;
  ASSERT_TRUE(fs::exists("/etc/chromium.d/extensions")) << "Debian's Chromium is installed";
  const bool machine_had_extensions = fs::exists("/usr/share/chromium/extensions");
  TempDir home;
  PrivateSystem system;
  ASSERT_TRUE(system.ready());
  const std::vector<std::string> base = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=" + (home / "home").string()};
  const auto prepared = system.run(
      {"/bin/sh", "-c",
       "set -e; cp -a /usr/share/chromium \"$1/share-chromium\"; mount --bind \"$1/share-chromium\" /usr/share/chromium;"
       " mount -t tmpfs -o mode=0755 tarvo-private-opt /opt; mkdir -p /usr/share/chromium/extensions;"
       " printf '%s' \"$2\" > /usr/share/chromium/extensions/aeeiahmijdibcdhfmoacdmmipbcpeppe.json",
       "prepare", home.path().string(), kOldRecord},
      base);
  ASSERT_EQ(prepared.status, 0) << prepared.error;

  // The program's resources as an installed program has them.
  const fs::path resources = home / "resources";
  fs::create_directories(resources / "Helpers");
  fs::copy_file(TARVO_BROWSER_HOST, resources / "Helpers" / "tarvo-browser-host");
  fs::copy(TARVO_BROWSER_EXTENSION, resources / "BrowserExtension", fs::copy_options::recursive);
  const fs::path runtime = home / "runtime";
  fs::create_directories(home / "run");
  fs::permissions(home / "run", fs::perms::owner_all);
  std::vector<std::string> environment = base;
  for (const std::string& each : {"XDG_CONFIG_HOME=" + (home / "config").string(),
                                  "XDG_RUNTIME_DIR=" + (home / "run").string(),
                                  "TARVO_BROWSER_RUNTIME_DIR=" + runtime.string(), "TMPDIR=" + (home / "tmp").string()}) {
    environment.push_back(each);
  }
  fs::create_directories(home / "tmp");
  fs::create_directories(home / "home");

  {
    // The earlier version's record: every start of Chromium reports it.
    WrappedChromium before(system, home / "before-profile", home / "before.log", environment);
    EXPECT_TRUE(tarvo::testing::wait_until(
        [&] { return tarvo::testing::read_file(home / "before.log").find(kLoadError) != std::string::npos; }, 60s))
        << tarvo::testing::read_file(home / "before.log");
  }

  std::vector<std::string> harness_environment = environment;
  harness_environment.push_back("TARVO_HARNESS_RESOURCES=" + resources.string());
  harness_environment.push_back("TARVO_BROWSER_SYSTEM_ROOT=/");
  const auto run = tarvo::testing::run_harness(home, R"({"cmd":"browser_install_native_host"})"
                                                     "\n",
                                               harness_environment, system.launcher());
  json reply;
  for (const auto& line : run.lines) {
    if (line.starts_with(R"({"cmd":"browser_install_native_host")")) reply = json::parse(line)["reply"];
  }
  ASSERT_TRUE(reply.is_object()) << fmt::format("{}", fmt::join(run.lines, "\n"));
  const json& chromium = reply["browsers"][0];
  EXPECT_EQ(chromium["name"], "Chromium");
  EXPECT_EQ(chromium["extension_install"],
            (json{{"form", "linked"}, {"path", "/usr/share/chromium/extensions/tarvo-browser"},
                  {"folder", (resources / "BrowserExtension").string()}}));
  const auto listed = system.run({"/bin/sh", "-c", "ls -A /usr/share/chromium/extensions; readlink /usr/share/chromium/extensions/tarvo-browser"}, base);
  EXPECT_EQ(listed.output, "tarvo-browser\n" + fs::canonical(resources / "BrowserExtension").string() + "\n");

  // The desktop's side looks for the host's pipe where the host made it.
  tarvo::testing::ScopedEnv runtime_env("XDG_RUNTIME_DIR", (home / "run").string());
  tarvo::common::ConfigEnv::instance().reset_for_tests({{"TARVO_BROWSER_RUNTIME_DIR", runtime.string()}});
  {
    // Chromium on the profile root the install registered the host in: it
    // loads the linked extension, which starts the host.
    WrappedChromium after(system, home / "config" / "chromium", home / "after.log", environment);
    const auto live = tarvo::browser::host::wait_for_verified_hosts(1);
    ASSERT_EQ(live.size(), 1u) << tarvo::testing::read_file(home / "after.log");
    const auto hellos = tarvo::browser::hello_all_browsers(tarvo::browser::SessionContext{"default"});
    ASSERT_EQ(hellos.size(), 1u);
    EXPECT_EQ(hellos[0]["extension_id"], std::string(tarvo::browser::kShippedExtensionId));
    EXPECT_EQ(hellos[0]["version"], "1.0.0");
    const std::string log = tarvo::testing::read_file(home / "after.log");
    EXPECT_EQ(log.find(kLoadError), std::string::npos) << log;
    EXPECT_EQ(log.find("Failed to load extension"), std::string::npos) << log;
  }
  tarvo::common::ConfigEnv::instance().reset_for_tests({});
  EXPECT_EQ(fs::exists("/usr/share/chromium/extensions"), machine_had_extensions) << "the machine's own folder is untouched";
}

}  // namespace

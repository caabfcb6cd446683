// Tarvo's extension install as root on Debian's Chromium, in a private
// system: a mount namespace whose /etc is a copy of the machine's (with
// Debian's /etc/chromium.d/extensions wrapper), whose /usr/share/chromium
// is a copy of its own, whose /opt is empty and whose /var/lib is empty, so
// nothing of the machine's /usr/share, /var/lib or /etc is written. A
// record an earlier version left in /usr/share/chromium/extensions makes
// Chromium report a broken extension; after Tarvo's install the record is
// gone, a lasting copy of the unpacked extension under /var/lib is linked
// there, the settings say so, and Chromium starts with no load error and
// runs the extension, which starts the registered host. A folder Tarvo ran
// from may go: the link still leads to the copy, and the next start from
// another folder links that one's extension.

#include "browser/bridge/browser_dispatch.hpp"
#include "browser/bridge/extension_ids.hpp"
#include "browser/host/tests/chromium_instance.hpp"
#include "common/config_env.hpp"
#include "tests/support/file_text.hpp"
#include "tests/support/private_system.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wait.hpp"
#include "tests/support/harness_runner.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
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

constexpr const char* kInstalledCopies = "/var/lib/tarvo-browser-extension";

// The private system, a home for the program and Chromium, and the
// program's resources as an installed program has them.
class BrowserInstallAsRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = PrivateSystem::unavailable_reason()) GTEST_SKIP() << *reason;
    ASSERT_TRUE(fs::exists("/etc/chromium.d/extensions")) << "Debian's Chromium is installed";
    machine_had_extensions_ = fs::exists("/usr/share/chromium/extensions");
    machine_had_copies_ = fs::exists(kInstalledCopies);
    system_ = std::make_unique<PrivateSystem>();
    ASSERT_TRUE(system_->ready());
    const auto prepared = system_->run(
        {"/bin/sh", "-c",
         "set -e; cp -a /usr/share/chromium \"$1/share-chromium\"; mount --bind \"$1/share-chromium\" /usr/share/chromium;"
         " mount -t tmpfs -o mode=0755 tarvo-private-opt /opt; mkdir -p /usr/share/chromium/extensions",
         "prepare", home_.path().string()},
        base_);
    ASSERT_EQ(prepared.status, 0) << prepared.error;
    fs::create_directories(home_ / "run");
    fs::permissions(home_ / "run", fs::perms::owner_all);
    for (const std::string& each : {"XDG_CONFIG_HOME=" + (home_ / "config").string(),
                                    "XDG_RUNTIME_DIR=" + (home_ / "run").string(),
                                    "TARVO_BROWSER_RUNTIME_DIR=" + runtime_.string(), "TMPDIR=" + (home_ / "tmp").string()}) {
      environment_.push_back(each);
    }
    fs::create_directories(home_ / "tmp");
    fs::create_directories(home_ / "home");
  }
  void TearDown() override {
    tarvo::common::ConfigEnv::instance().reset_for_tests({});
    if (!system_) return;
    system_.reset();
    EXPECT_EQ(fs::exists("/usr/share/chromium/extensions"), machine_had_extensions_) << "the machine's own folder is untouched";
    EXPECT_EQ(fs::exists(kInstalledCopies), machine_had_copies_) << "the machine's own /var/lib is untouched";
  }

  // The program's resources as an installed program has them, in `folder`.
  static fs::path place_resources(const fs::path& folder) {
    fs::create_directories(folder / "Helpers");
    fs::copy_file(TARVO_BROWSER_HOST, folder / "Helpers" / "tarvo-browser-host");
    fs::copy(TARVO_BROWSER_EXTENSION, folder / "BrowserExtension", fs::copy_options::recursive);
    return folder;
  }

  // Tarvo's install from the program in `resources`: its reply.
  json install_from(const fs::path& resources) {
    std::vector<std::string> harness_environment = environment_;
    harness_environment.push_back("TARVO_HARNESS_RESOURCES=" + resources.string());
    harness_environment.push_back("TARVO_BROWSER_SYSTEM_ROOT=/");
    const auto run = tarvo::testing::run_harness(home_, R"({"cmd":"browser_install_native_host"})"
                                                        "\n",
                                                 harness_environment, system_->launcher());
    json reply;
    for (const auto& line : run.lines) {
      if (line.starts_with(R"({"cmd":"browser_install_native_host")")) reply = json::parse(line)["reply"];
    }
    EXPECT_TRUE(reply.is_object()) << fmt::format("{}", fmt::join(run.lines, "\n"));
    return reply;
  }

  // What a shell inside prints.
  std::string inside(const std::string& script) const { return system_->run({"/bin/sh", "-c", script}, base_).output; }

  // Chromium on the profile root the install registered the host in: it
  // loads the linked extension with no load error, and the extension starts
  // the host and answers hello.
  void expect_chromium_runs_the_extension(const std::string& name) {
    tarvo::testing::ScopedEnv runtime_env("XDG_RUNTIME_DIR", (home_ / "run").string());
    tarvo::common::ConfigEnv::instance().reset_for_tests({{"TARVO_BROWSER_RUNTIME_DIR", runtime_.string()}});
    const fs::path log = home_ / (name + ".log");
    WrappedChromium after(*system_, home_ / "config" / "chromium", log, environment_);
    const auto live = tarvo::browser::host::wait_for_verified_hosts(1);
    ASSERT_EQ(live.size(), 1u) << tarvo::testing::read_file(log);
    const auto hellos = tarvo::browser::hello_all_browsers(tarvo::browser::SessionContext{"default"});
    ASSERT_EQ(hellos.size(), 1u);
    EXPECT_EQ(hellos[0]["extension_id"], std::string(tarvo::browser::kShippedExtensionId));
    EXPECT_EQ(hellos[0]["version"], "1.0.0");
    const std::string text = tarvo::testing::read_file(log);
    EXPECT_EQ(text.find(kLoadError), std::string::npos) << text;
    EXPECT_EQ(text.find("Failed to load extension"), std::string::npos) << text;
  }

  TempDir home_;
  const std::vector<std::string> base_ = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=" + (home_ / "home").string()};
  std::vector<std::string> environment_ = base_;
  fs::path runtime_ = home_ / "runtime";
  std::unique_ptr<PrivateSystem> system_;
  bool machine_had_extensions_ = false;
  bool machine_had_copies_ = false;
};

TEST_F(BrowserInstallAsRoot, DebiansChromiumLoadsTheLinkedExtensionAndNoLongerTheOldRecord) {
  ASSERT_EQ(system_->run({"/bin/sh", "-c", "printf '%s' \"$1\" > /usr/share/chromium/extensions/aeeiahmijdibcdhfmoacdmmipbcpeppe.json",
                          "record", kOldRecord},
                         base_)
                .status,
            0);
  {
    // The earlier version's record: every start of Chromium reports it.
    WrappedChromium before(*system_, home_ / "before-profile", home_ / "before.log", environment_);
    EXPECT_TRUE(tarvo::testing::wait_until(
        [&] { return tarvo::testing::read_file(home_ / "before.log").find(kLoadError) != std::string::npos; }, 60s))
        << tarvo::testing::read_file(home_ / "before.log");
  }

  const fs::path resources = place_resources(home_ / "resources");
  const json reply = install_from(resources);
  const json& chromium = reply["browsers"][0];
  EXPECT_EQ(chromium["name"], "Chromium");
  EXPECT_EQ(chromium["extension_install"],
            (json{{"form", "linked"}, {"path", "/usr/share/chromium/extensions/tarvo-browser"},
                  {"folder", (resources / "BrowserExtension").string()}}));
  EXPECT_EQ(inside("ls -A /usr/share/chromium/extensions"), "tarvo-browser\n");
  EXPECT_TRUE(inside("readlink /usr/share/chromium/extensions/tarvo-browser").starts_with(std::string(kInstalledCopies) + "/"));
  expect_chromium_runs_the_extension("after");
}

// Started from a folder that then goes (a moved build, an uninstall, a
// temporary unpack), then from another: the link never dangles, and
// Chromium loads the extension with no load error.
TEST_F(BrowserInstallAsRoot, TheLinkOutlivesTheFolderTarvoRanFromAndFollowsTheNextStart) {
  const fs::path first = place_resources(home_ / "first" / "resources");
  ASSERT_EQ(install_from(first)["browsers"][0]["extension_install"]["form"], "linked");
  fs::remove_all(home_ / "first");
  EXPECT_EQ(inside("test -r /usr/share/chromium/extensions/tarvo-browser/manifest.json && echo readable"), "readable\n")
      << "the link leads to the lasting copy";
  // Every user's Chromium reads it.
  EXPECT_EQ(inside("stat -L -c %a /usr/share/chromium/extensions/tarvo-browser "
                   "/usr/share/chromium/extensions/tarvo-browser/manifest.json"),
            "755\n644\n");

  const fs::path second = place_resources(home_ / "second" / "resources");
  EXPECT_EQ(install_from(second)["browsers"][0]["extension_install"],
            (json{{"form", "linked"}, {"path", "/usr/share/chromium/extensions/tarvo-browser"},
                  {"folder", (second / "BrowserExtension").string()}}));
  EXPECT_EQ(inside(fmt::format("ls -A {} | wc -l", kInstalledCopies)), "1\n") << "one copy is kept";
  expect_chromium_runs_the_extension("second");
}

}  // namespace

// The browser host as Chromium starts it: headless Chromium with the tests'
// own extension (browser/tests/extension) connects to the host through the
// profile's native-messaging manifest; the desktop side then finds the host,
// verifies from the process tree that Chromium started it, and exchanges
// requests that the extension answers.

#include "browser/bridge/host_client.hpp"
#include "browser/bridge/host_process_check.hpp"
#include "browser/host/tests/chromium_instance.hpp"

#include "common/config_env.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wait.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>

namespace tarvo::browser::host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using tarvo::testing::wait_until;

CallLimits limits() { return CallLimits{std::chrono::steady_clock::now() + 30s}; }

// How Chromium runs the host: the program itself, or a shell script that
// runs it (so the shell stands between the browser and the host).
class BrowserHostInChromium : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(locate_browser_executable(BrowserKind::chrome).has_value()) << "Chromium is installed";
    runtime_ = dir_ / "runtime";
    fs::path host = TARVO_BROWSER_HOST;
    if (GetParam()) {
      host = dir_ / "run-host.sh";
      std::ofstream(host) << "#!/bin/sh\n'" << TARVO_BROWSER_HOST << "' \"$@\"\n";
      fs::permissions(host, fs::perms::owner_all);
    }
    common::ConfigEnv::instance().reset_for_tests({{"TARVO_BROWSER_RUNTIME_DIR", runtime_.string()}});
    chromium_.emplace(dir_ / "chromium", host, runtime_, dir_.path());
  }
  void TearDown() override { common::ConfigEnv::instance().reset_for_tests({}); }

  tarvo::testing::TempDir dir_;
  tarvo::testing::ScopedEnv runtime_env_{"XDG_RUNTIME_DIR", (dir_ / "run").string()};
  fs::path runtime_;
  std::optional<ChromiumInstance> chromium_;
};

TEST_P(BrowserHostInChromium, TheDesktopFindsVerifiesAndDrivesTheHostChromiumStarted) {
  std::vector<Endpoint> endpoints;
  ASSERT_TRUE(wait_until([&] { return !(endpoints = list_host_endpoints(limits())).empty(); }, 60s))
      << "Chromium starts the host for the extension";
  ASSERT_EQ(endpoints.size(), 1u);
  const Endpoint& endpoint = endpoints.front();
  EXPECT_EQ(endpoint.browser, BrowserKind::chrome) << "verified from the process chain";
  const auto chain = verify_host_process_chain(*instance_pid(endpoint.instance_id), limits());
  ASSERT_TRUE(chain.has_value());
  EXPECT_EQ(chain->chain.size(), GetParam() ? 3u : 2u);

  std::ifstream in(runtime_ / "connections" / endpoint.secret_file);
  const std::string secret((std::istreambuf_iterator<char>(in)), {});
  const auto ask = [&](const std::string& method, nlohmann::json params) {
    return exchange_with_host(endpoint, {secret, {next_request_id(), method, std::move(params), now_unix_ms() + 20'000, "2.0"}},
                              limits());
  };
  auto ping = ask("browser.ping", {{"session_id", "default"}});
  ASSERT_TRUE(ping.has_value()) << ping.error().message();
  EXPECT_TRUE(ping->ok);
  EXPECT_EQ(ping->result, (nlohmann::json{{"protocol_version", "2.0"}}));
  auto tabs = ask("browser.list_tabs", {{"session_id", "default"}});
  ASSERT_TRUE(tabs.has_value()) << tabs.error().message();
  ASSERT_TRUE(tabs->result["tabs"].is_array());
  EXPECT_FALSE(tabs->result["tabs"].empty());
  auto failed = ask("browser.hello", {{"session_id", "default"}, {"fail", "asked to fail"}});
  ASSERT_TRUE(failed.has_value());
  EXPECT_FALSE(failed->ok);
  EXPECT_EQ(failed->error, "asked to fail");

  // Chromium ending closes the channel: the host removes its files and ends.
  chromium_->close();
  EXPECT_TRUE(fs::is_empty(runtime_ / "connections"));
  EXPECT_FALSE(fs::exists(endpoint.address));
  EXPECT_TRUE(wait_until([&] { return !verify_host_process_chain(*instance_pid(endpoint.instance_id), limits()); }));
}

INSTANTIATE_TEST_SUITE_P(Starts, BrowserHostInChromium, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "ThroughAShell" : "Directly"; });

}  // namespace
}  // namespace tarvo::browser::host

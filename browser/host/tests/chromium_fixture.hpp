#pragma once

// The frame of the tests that dispatch to real extension instances: the
// desktop's configuration pointed at a runtime folder of the test's own,
// headless Chromium instances started on profiles in the test's folder,
// and the browser tool's actions sent through the desktop's dispatcher.

#include "browser/bridge/browser_dispatch.hpp"
#include "browser/bridge/browser_executable.hpp"
#include "browser/host/tests/chromium_instance.hpp"

#include "common/config_env.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::browser::host {

class ChromiumFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(locate_browser_executable(BrowserKind::chrome).has_value()) << "Chromium is installed";
    common::ConfigEnv::instance().reset_for_tests({{"TARVO_BROWSER_RUNTIME_DIR", runtime_.string()}});
  }
  void TearDown() override {
    instances_.clear();
    common::ConfigEnv::instance().reset_for_tests({});
  }

  // Chromium on the profile folder `profile`, its host the built one.
  ChromiumInstance& start(const std::string& profile, const LoadedExtension& extension = test_extension(),
                          const std::string& extra_flags = "") {
    instances_.push_back(
        std::make_unique<ChromiumInstance>(dir_ / profile, TARVO_BROWSER_HOST, runtime_, dir_.path(), extension, extra_flags));
    return *instances_.back();
  }
  // Waits for `count` verified hosts.
  std::vector<Endpoint> connected(std::size_t count) {
    auto live = wait_for_verified_hosts(count);
    EXPECT_EQ(live.size(), count) << "Chromium starts the host for the extension";
    return live;
  }
  // A browser tool action through the dispatcher; its result, or null after
  // a test failure.
  nlohmann::json action(std::string_view name, nlohmann::json arguments) {
    auto result = browser_navigate_request(session_, name, std::move(arguments), never_cancelled);
    EXPECT_TRUE(result.has_value()) << name << ": " << result.error().message();
    return result ? *result : nlohmann::json();
  }

  SessionContext session_{"turn-1"};
  tarvo::testing::TempDir dir_;
  tarvo::testing::ScopedEnv runtime_env_{"XDG_RUNTIME_DIR", (dir_ / "run").string()};
  std::filesystem::path runtime_ = dir_ / "runtime";
  std::vector<std::unique_ptr<ChromiumInstance>> instances_;
};

}  // namespace tarvo::browser::host

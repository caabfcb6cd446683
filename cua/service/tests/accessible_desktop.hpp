#pragma once

// The desktop the action and observation tests run on: a private Xvfb
// with openbox as the window manager, a private session bus with its
// accessibility bus, the test program started on it, and the real service
// connected with the same environment.

#include "cua/service/tests/private_desktop.hpp"
#include "cua/service/tests/service_client.hpp"

#include "platform/desktop/windows_x11.hpp"
#include "tests/support/accessibility_bus.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/xvfb.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarvo::cua::service::testing {

inline unsigned long window_of(std::uint32_t pid) {
  auto desktop = platform::read_client_windows();
  if (!desktop) return 0;
  for (const auto& window : desktop->windows) {
    if (window.pid == pid) return window.window;
  }
  return 0;
}

// The "text" member's element lines, by id.
inline std::string line_with(const std::string& text, const std::string& needle) {
  std::size_t at = text.find(needle);
  if (at == std::string::npos) return {};
  const std::size_t start = text.rfind('\n', at) + 1;
  return text.substr(start, text.find('\n', at) - start);
}

class AccessibleDesktop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto desktop = PrivateDesktop::start(1920, 1080, DesktopBus::kAccessibility);
    ASSERT_TRUE(desktop.has_value()) << desktop.error();
    desktop_ = std::move(*desktop).release();
  }
  static void TearDownTestSuite() {
    delete desktop_;
    desktop_ = nullptr;
  }

  void SetUp() override {
    bin_ = std::filesystem::canonical(dir_.path()) / "bin";
    std::filesystem::create_directories(bin_);
    std::filesystem::create_directories(dir_ / "data" / "applications");
    std::filesystem::create_directories(dir_ / "none");
    std::filesystem::copy_file(TARVO_CUA_TEST_APP, bin_ / "cua_test_app");
    std::ofstream(dir_ / "data" / "applications" / "test.desktop")
        << "[Desktop Entry]\nType=Application\nName=cua_test_app\nExec=" << (bin_ / "cua_test_app").string() << "\n";
  }

  std::vector<std::pair<std::string, std::optional<std::string>>> bus_environment() const {
    std::vector<std::pair<std::string, std::optional<std::string>>> changes;
    for (const auto& [name, value] : desktop_->bus->environment()) changes.emplace_back(name, value);
    return changes;
  }

  std::unique_ptr<tarvo::testing::ChildProcess> start_app(const std::filesystem::path& program,
                                                          std::vector<std::string> arguments = {}) {
    arguments.insert(arguments.begin(), program.string());
    auto changes = bus_environment();
    changes.emplace_back("XDG_DATA_DIRS", std::nullopt);
    changes.emplace_back("NO_AT_BRIDGE", std::nullopt);
    auto app = std::make_unique<tarvo::testing::ChildProcess>(
        std::move(arguments), tarvo::testing::ChildOptions{.environment = tarvo::testing::environment_with(changes)});
    const auto pid = static_cast<std::uint32_t>(app->pid());
    EXPECT_TRUE(wait_until([&] { return window_of(pid) != 0; })) << program;
    return app;
  }

  // A desktop program that keeps its settings in memory and its files in
  // the test's folder, once its window is up.
  std::unique_ptr<tarvo::testing::ChildProcess> start_kept_apart(std::vector<std::string> command) {
    auto changes = bus_environment();
    for (const char* name : {"XDG_DATA_DIRS", "NO_AT_BRIDGE", "XDG_CONFIG_DIRS"}) changes.emplace_back(name, std::nullopt);
    std::filesystem::create_directories(dir_ / "home");
    changes.emplace_back("HOME", (dir_ / "home").string());
    changes.emplace_back("XDG_CONFIG_HOME", (dir_ / "home" / "config").string());
    changes.emplace_back("XDG_CACHE_HOME", (dir_ / "home" / "cache").string());
    changes.emplace_back("GSETTINGS_BACKEND", "memory");
    auto app = std::make_unique<tarvo::testing::ChildProcess>(
        std::move(command), tarvo::testing::ChildOptions{.environment = tarvo::testing::environment_with(changes)});
    const auto pid = static_cast<std::uint32_t>(app->pid());
    EXPECT_TRUE(wait_until([&] { return window_of(pid) != 0; }));
    return app;
  }

  std::unique_ptr<ServiceConnection> connect(std::vector<std::pair<std::string, std::optional<std::string>>> extra = {}) {
    auto changes = bus_environment();
    changes.emplace_back("DISPLAY", desktop_->server->display());
    changes.emplace_back("XDG_DATA_HOME", (dir_ / "data").string());
    changes.emplace_back("XDG_DATA_DIRS", (dir_ / "none").string());
    for (auto& change : extra) changes.push_back(std::move(change));
    auto service = std::make_unique<ServiceConnection>(test_key_text(), std::move(changes));
    EXPECT_TRUE(service->hello());
    return service;
  }

  nlohmann::json app_state(ServiceConnection& service, const std::string& app, nlohmann::json extra = nlohmann::json::object()) {
    extra["app"] = app;
    auto reply = service.call("getAppState", extra);
    EXPECT_TRUE(reply.has_value());
    return reply.value_or(nlohmann::json());
  }

  static inline PrivateDesktop* desktop_ = nullptr;
  tarvo::testing::TempDir dir_;
  std::filesystem::path bin_;
};

inline // The index the observation gave the control with this id.
std::uint32_t index_of(const nlohmann::json& state, const std::string& automation_id) {
  for (const auto& control : state["controls"]) {
    if (control["automationId"] == automation_id) return control["index"];
  }
  for (const auto& candidate : state["indexed_target_projection"]["candidates"]) {
    if (candidate["automationId"] == automation_id) return candidate["index"];
  }
  return 0;
}

inline std::uint32_t password_index(const std::string& text) {
  const std::string line = line_with(text, "automation_id=\"password-entry\"");
  const std::size_t open = line.find('[');
  return open == std::string::npos ? 0 : static_cast<std::uint32_t>(std::stoul(line.substr(open + 1)));
}

}  // namespace tarvo::cua::service::testing

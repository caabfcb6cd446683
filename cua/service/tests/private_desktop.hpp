#pragma once

// The private desktop the service's desktop tests share: Xvfb with openbox
// as the EWMH window manager and, when asked for, a private session bus with
// its accessibility bus. While it lives, DISPLAY (and the two bus
// addresses) point at it for the whole test process, and HOME and the XDG
// folders at a home of its own.
//
// The buses are the test process's, one pair for all its desktops: the
// tests read trees in this process too, and libatspi connects a process to
// an accessibility bus once, for its whole life (init_accessibility), so a
// second suite on buses of its own would have this process read a bus that
// is gone while its programs talk on another.

#include "platform/desktop/windows_x11.hpp"
#include "tests/support/accessibility_bus.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wait.hpp"
#include "tests/support/xvfb.hpp"

#include <tl/expected.hpp>

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarvo::cua::service::testing {

enum class DesktopBus { kNone, kAccessibility };

// Started on first use, stopped when the process ends. Started with no
// display: the bus launcher would mark the first desktop's screen with
// its address and go down with that desktop's server.
inline tl::expected<tarvo::testing::AccessibilityBus*, std::string> process_accessibility_bus() {
  static std::unique_ptr<tarvo::testing::AccessibilityBus> bus;
  if (!bus) {
    const tarvo::testing::ScopedEnv no_display("DISPLAY", std::nullopt);
    auto started = tarvo::testing::AccessibilityBus::start();
    if (!started) return tl::unexpected(started.error());
    bus = std::make_unique<tarvo::testing::AccessibilityBus>(std::move(*started));
  }
  return bus.get();
}

struct PrivateDesktop {
  // Members end in the reverse order: the window manager first, the server
  // last.
  // The desktop's home, gone last: HOME, XDG_CACHE_HOME, XDG_CONFIG_HOME,
  // XDG_DATA_HOME and XDG_RUNTIME_DIR name it for this process while the
  // desktop stands, so the window manager, the programs a test starts on
  // the desktop and those the service starts keep their settings, caches
  // and sockets (dconf's, a terminal's) there, never in the home of the
  // user running the tests.
  std::unique_ptr<tarvo::testing::TempDir> home;
  std::vector<std::unique_ptr<tarvo::testing::ScopedEnv>> home_environment;
  std::unique_ptr<tarvo::test::Xvfb> server;
  std::unique_ptr<tarvo::testing::ScopedEnv> display;
  tarvo::testing::AccessibilityBus* bus = nullptr;
  std::unique_ptr<tarvo::testing::ScopedEnv> session_bus;
  std::unique_ptr<tarvo::testing::ScopedEnv> accessibility_bus;
  std::unique_ptr<tarvo::testing::ChildProcess> window_manager;

  // Starts it from the thread that runs the tests (the server ends with
  // that thread) and waits until the window manager manages the screen.
  static tl::expected<std::unique_ptr<PrivateDesktop>, std::string> start(int width, int height, DesktopBus with) {
    auto desktop = std::make_unique<PrivateDesktop>();
    auto server = tarvo::test::Xvfb::start(width, height);
    if (!server) return tl::unexpected(server.error());
    desktop->server = std::make_unique<tarvo::test::Xvfb>(std::move(*server));
    desktop->display = std::make_unique<tarvo::testing::ScopedEnv>("DISPLAY", desktop->server->display());
    if (with == DesktopBus::kAccessibility) {
      auto bus = process_accessibility_bus();
      if (!bus) return tl::unexpected(bus.error());
      desktop->bus = *bus;
      desktop->session_bus =
          std::make_unique<tarvo::testing::ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", desktop->bus->session_address());
      desktop->accessibility_bus =
          std::make_unique<tarvo::testing::ScopedEnv>("AT_SPI_BUS_ADDRESS", desktop->bus->accessibility_address());
    }
    desktop->home = std::make_unique<tarvo::testing::TempDir>();
    const tarvo::testing::TempDir& home = *desktop->home;
    const std::pair<const char*, std::filesystem::path> folders[] = {{"HOME", home.path()},
                                                                     {"XDG_CACHE_HOME", home / "cache"},
                                                                     {"XDG_CONFIG_HOME", home / "config"},
                                                                     {"XDG_DATA_HOME", home / "data"},
                                                                     {"XDG_RUNTIME_DIR", home / "runtime"}};
    for (const auto& [name, folder] : folders) {
      std::filesystem::create_directories(folder);
      ::chmod(folder.c_str(), 0700);
      desktop->home_environment.push_back(std::make_unique<tarvo::testing::ScopedEnv>(name, folder.string()));
    }
    desktop->window_manager = std::make_unique<tarvo::testing::ChildProcess>(
        std::vector<std::string>{"/usr/bin/openbox", "--sm-disable"});
    if (!tarvo::testing::wait_until([] { return platform::read_client_windows().has_value(); })) {
      return tl::unexpected(std::string("the window manager never managed the screen"));
    }
    return desktop;
  }
};

}  // namespace tarvo::cua::service::testing

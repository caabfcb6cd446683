// The surroundings and the thread split of the desktop program's tests.

#include "desktop/tests/program_test_support.hpp"

#include "common/config_env.hpp"
#include "common/logging.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <utility>

// Last: Xlib's macros (None, True, False, Bool) would break the headers above.
#include <X11/Xlib.h>

namespace tarvo::desktop::test {

using namespace std::chrono_literals;

std::span<const embedded_data::RawFile> frontend_files() { return {embedded_data::kFiles, embedded_data::kFileCount}; }

bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

tl::expected<std::unique_ptr<ProgramSurroundings>, std::string> start_program_surroundings() {
  auto surroundings = std::make_unique<ProgramSurroundings>();
  auto display = tarvo::test::Xvfb::start();
  if (!display) return tl::unexpected("no X server for the tests: " + display.error());
  surroundings->x_server.emplace(std::move(*display));
  ::setenv("DISPLAY", surroundings->x_server->display().c_str(), 1);
  // Without a window manager the X server's focus follows the pointer until
  // a window takes it: a pointer resting where the spotlight opens would give
  // it the focus and take it away again as it takes the focus itself, and it
  // hides on losing the focus. The pointer rests in a corner, away from the
  // windows.
  if (Display* x = XOpenDisplay(nullptr)) {
    XWarpPointer(x, None, DefaultRootWindow(x), 0, 0, 0, 0, DisplayWidth(x, DefaultScreen(x)) - 1,
                 DisplayHeight(x, DefaultScreen(x)) - 1);
    XSync(x, False);
    XCloseDisplay(x);
  }
  // The program's folders, session bus and network stay inside the test.
  surroundings->home.emplace();
  const testing::TempDir& home = *surroundings->home;
  const std::pair<const char*, std::string> variables[] = {
      {"HOME", home.path().string()},
      {"XDG_DATA_HOME", (home / "data").string()},
      {"XDG_STATE_HOME", (home / "state").string()},
      {"XDG_CONFIG_HOME", (home / "config").string()},
      {"XDG_CACHE_HOME", (home / "cache").string()},
      {"NO_AT_BRIDGE", "1"},
  };
  for (const auto& [name, value] : variables) ::setenv(name, value.c_str(), 1);
  std::filesystem::create_directories(home / "bus");
  auto bus = SessionBus::start(home / "bus");
  if (!bus) return tl::unexpected("no session bus for the tests: " + bus.error());
  surroundings->bus.emplace(std::move(*bus));
  ::setenv("DBUS_SESSION_BUS_ADDRESS", surroundings->bus->address().c_str(), 1);
  common::ConfigEnv::seed_from_environment();
  common::init_logging();

  auto tray_host = TrayHost::start(surroundings->bus->address());
  if (!tray_host) return tl::unexpected("no tray host for the tests: " + tray_host.error());
  surroundings->tray_host = std::move(*tray_host);
  return surroundings;
}

void run_tests_beside_program(platform::GtkShell& shell, std::unique_ptr<ProgramSurroundings> surroundings,
                              const std::function<void()>& before_end) {
  int result = 1;
  std::thread tests([&] {
    result = RUN_ALL_TESTS();
    shell.quit(0);
  });
  shell.run();
  tests.join();
  common::flush_logs();
  std::fflush(nullptr);
  if (before_end) before_end();
  // The bus before the display, the home folder last: the bus and the X
  // server keep files in it.
  surroundings->bus.reset();
  surroundings->x_server.reset();
  surroundings->home.reset();
  std::_Exit(result);
}

}  // namespace tarvo::desktop::test

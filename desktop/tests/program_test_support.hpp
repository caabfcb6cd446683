#pragma once

// What every test of the whole desktop program on its toolkit shell needs:
// the private surroundings the program runs in (an X server, a home folder,
// a session bus with a tray host) and the split of one test process between
// the program's event loop and the tests.

#include "desktop/shell/embedded_frontend_data.hpp"
#include "desktop/tests/tray_host.hpp"
#include "platform/shell_gtk.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/xvfb.hpp"

#include <tl/expected.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace tarvo::desktop::test {

std::span<const embedded_data::RawFile> frontend_files();

// Polls `done` every 50 ms until it holds or `limit` passes.
bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit);

struct ProgramSurroundings {
  std::optional<tarvo::test::Xvfb> x_server;
  std::optional<testing::TempDir> home;
  std::optional<SessionBus> bus;
  std::unique_ptr<TrayHost> tray_host;
};

// Starts the X server, points the home and XDG folders into a private home,
// starts the session bus and a tray host on it, and sets up logging: all
// before any thread of the program exists.
tl::expected<std::unique_ptr<ProgramSurroundings>, std::string> start_program_surroundings();

// Runs the tests on a second thread while `shell` runs the program's event
// loop on this one, then `before_end`, ends the surroundings and the process
// with the tests' result. The program's workers still run, so the process
// ends without destructors.
[[noreturn]] void run_tests_beside_program(platform::GtkShell& shell, std::unique_ptr<ProgramSurroundings> surroundings,
                                           const std::function<void()>& before_end = {});

}  // namespace tarvo::desktop::test

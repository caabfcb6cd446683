#pragma once

// What every test of the whole desktop program on its toolkit shell needs:
// the private surroundings the program runs in (an X server, a home folder,
// a session bus with a tray host) and the split of one test process between
// the program's event loop and the tests.

#include "desktop/shell/embedded_frontend_data.hpp"
#include "desktop/tests/program/tray_host.hpp"
#include "platform/shell/shell_gtk.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/xvfb.hpp"

#include <tl/expected.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::desktop {
struct DesktopProgram;
}  // namespace tarvo::desktop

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

// The X server's one screen, and the toolkit's scale (GDK_SCALE; 1 leaves
// it unset).
struct ProgramScreen {
  int width = 1920;
  int height = 1080;
  int scale = 1;
};

// Starts the X server, points the home and XDG folders into a private home,
// starts the session bus and a tray host on it, and sets up logging: all
// before any thread of the program exists. The calling process forks first
// and returns in the child; the parent removes the home once the child, and
// with it every worker of the program, has ended.
tl::expected<std::unique_ptr<ProgramSurroundings>, std::string> start_program_surroundings(
    ProgramScreen screen = {});

// Runs the tests on a second thread while `shell` runs the program's event
// loop on this one, then `before_end`, ends the surroundings and the process
// with the tests' result. The program's workers still run, so the process
// ends without destructors; the home goes after it (see above).
[[noreturn]] void run_tests_beside_program(platform::GtkShell& shell, std::unique_ptr<ProgramSurroundings> surroundings,
                                           const std::function<void()>& before_end = {});

// Switches the memory learner off through the program's own store writer.
// It asks the model too and would take a round a test scripted for a chat;
// start-up switched it on, so it goes off only once the program runs.
tl::expected<void, std::string> stop_memory_learning(DesktopProgram& program);

// ---- pictures of the program's windows

struct WindowPicture {
  std::vector<uint8_t> png;
  // Distinct colours: a blank view has one, text and shading many more.
  size_t colours = 0;
};

// The pixels of the window `label` as a PNG, cut out of the screen.
std::optional<WindowPicture> window_picture(platform::GtkShell& shell, std::string_view label);

// Keeps a picture of the window `label` as `folder`/`name` once its page has
// painted what it shows: its fonts loaded, two frames drawn and two
// screenshots in a row alike. A view that keeps moving (a caret, a progress
// bar) is taken as it last looked, provided it is painted. Failures are
// reported to the running test.
void save_window_picture(platform::GtkShell& shell, std::string_view label, const std::string& name,
                         const std::filesystem::path& folder);

// ---- keys typed on the X server with XTest, as from the keyboard

// Presses the keys named by their keysym names ("Control_L", "space") in
// order and releases them in reverse: a chord such as a global shortcut.
tl::expected<void, std::string> press_keys(std::span<const std::string_view> keysym_names);

// Types printable ASCII `text` key by key, with Shift where the keyboard
// map puts a character on the shifted level.
tl::expected<void, std::string> type_text(std::string_view text);

}  // namespace tarvo::desktop::test

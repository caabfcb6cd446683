// The surroundings and the thread split of the desktop program's tests.

#include "desktop/tests/program/program_test_support.hpp"

#include "common/config_env.hpp"
#include "common/files/later_writes.hpp"
#include "common/logging/logging.hpp"
#include "desktop/startup/startup.hpp"
#include "memory/app_settings.hpp"
#include "tests/support/web_processes.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <utility>

// Last: Xlib's macros (None, True, False, Bool) would break the headers above.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace tarvo::desktop::test {

using namespace std::chrono_literals;

constexpr auto kPaintScriptTimeout = 30s;
constexpr size_t kPaintedColours = 16;
constexpr auto kStillPictureLimit = 10s;

std::span<const embedded_data::RawFile> frontend_files() { return {embedded_data::kFiles, embedded_data::kFileCount}; }

bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

namespace {

// The tests end by _Exit while the program's workers still run, and a
// worker that writes after the home is removed makes its folders again: the
// home may go only once no thread of the program is left. So this process
// forks before it has any thread; the child goes on to run the program and
// its tests, and this one waits for it, removes the home and ends with the
// child's status. The child dies with it if this one is killed.
tl::expected<void, std::string> remove_home_when_the_program_has_ended(std::optional<testing::TempDir>& home) {
  std::fflush(nullptr);
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child < 0) return tl::unexpected(std::string("cannot fork the program's process: ") + std::strerror(errno));
  if (child == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) std::_Exit(1);
    return {};
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) std::_Exit(1);
  }
  home.reset();
  std::_Exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

}  // namespace

tl::expected<std::unique_ptr<ProgramSurroundings>, std::string> start_program_surroundings(ProgramScreen screen) {
  auto surroundings = std::make_unique<ProgramSurroundings>();
  // The program's folders, session bus and network stay inside the test.
  surroundings->home.emplace();
  if (auto forked = remove_home_when_the_program_has_ended(surroundings->home); !forked) {
    return tl::unexpected(forked.error());
  }
  auto display = tarvo::test::Xvfb::start(screen.width, screen.height);
  if (!display) return tl::unexpected("no X server for the tests: " + display.error());
  if (screen.scale != 1) ::setenv("GDK_SCALE", std::to_string(screen.scale).c_str(), 1);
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
  const testing::TempDir& home = *surroundings->home;
  const std::pair<const char*, std::string> variables[] = {
      {"HOME", home.path().string()},
      {"XDG_DATA_HOME", (home / "data").string()},
      {"XDG_STATE_HOME", (home / "state").string()},
      {"XDG_CONFIG_HOME", (home / "config").string()},
      {"XDG_CACHE_HOME", (home / "cache").string()},
      // Run as root, the program writes Chrome's extension record under
      // the system's /usr/share.
      {"TARVO_BROWSER_SYSTEM_ROOT", (home / "system").string()},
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
  // What the program keeps in a temporary folder (the tray's icon) goes
  // with the home folder: the tests end by _Exit, before the program.
  std::filesystem::create_directories(home / "tmp");
  ::setenv("TMPDIR", (home / "tmp").c_str(), 1);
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
  // As the program does before it leaves: the browser records it started
  // with are written in the home removed below.
  common::wait_for_later_writes();
  common::flush_logs();
  std::fflush(nullptr);
  if (before_end) before_end();
  // The pages' helpers, the bus and the display before the home folder
  // (they all keep files in it), which the waiting parent removes.
  testing::end_web_processes();
  surroundings->bus.reset();
  surroundings->x_server.reset();
  std::_Exit(result);
}

tl::expected<void, std::string> stop_memory_learning(DesktopProgram& program) {
  auto writer = program.app.state->store.lock();
  if (!writer) return tl::unexpected("no store writer: " + writer.error().message());
  auto off = memory::set_app_setting((*writer)->connection, memory::kMemoryLearningEnabledSetting, "false");
  if (!off) return tl::unexpected("memory learning stays on: " + memory::fmt_memory_error(off.error()));
  return {};
}

namespace {

// The colours of `image` and the image as PNG bytes.
std::optional<WindowPicture> picture_of(GdkPixbuf* image) {
  const int width = gdk_pixbuf_get_width(image);
  const int height = gdk_pixbuf_get_height(image);
  const int stride = gdk_pixbuf_get_rowstride(image);
  const int channels = gdk_pixbuf_get_n_channels(image);
  const guchar* pixels = gdk_pixbuf_read_pixels(image);
  std::set<uint32_t> seen;
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) {
      const guchar* p = pixels + static_cast<size_t>(row) * stride + static_cast<size_t>(column) * channels;
      seen.insert((uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2]);
    }
  }
  gchar* buffer = nullptr;
  gsize length = 0;
  if (!gdk_pixbuf_save_to_buffer(image, &buffer, &length, "png", nullptr, nullptr)) return std::nullopt;
  WindowPicture picture{{reinterpret_cast<const uint8_t*>(buffer), reinterpret_cast<const uint8_t*>(buffer) + length},
                        seen.size()};
  g_free(buffer);
  return picture;
}

}  // namespace

std::optional<WindowPicture> window_picture(platform::GtkShell& shell, std::string_view label) {
  const auto position = shell.window_outer_position(label);
  const auto size = shell.window_outer_size(label);
  auto screen = shell.screenshot_png();
  if (!position || !size || !screen) return std::nullopt;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return std::nullopt;
  const bool loaded = gdk_pixbuf_loader_write(loader, screen->data(), screen->size(), nullptr) &&
                      gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* image = loaded ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  std::optional<WindowPicture> picture;
  if (image) {
    const int x = std::clamp(position->x, 0, gdk_pixbuf_get_width(image) - 1);
    const int y = std::clamp(position->y, 0, gdk_pixbuf_get_height(image) - 1);
    const int width = std::min(static_cast<int>(size->width), gdk_pixbuf_get_width(image) - x);
    const int height = std::min(static_cast<int>(size->height), gdk_pixbuf_get_height(image) - y);
    GdkPixbuf* window = gdk_pixbuf_new_subpixbuf(image, x, y, width, height);
    picture = picture_of(window);
    g_object_unref(window);
  }
  g_object_unref(loader);
  return picture;
}

void save_window_picture(platform::GtkShell& shell, std::string_view label, const std::string& name,
                         const std::filesystem::path& folder) {
  const auto drawn = shell.run_page_script(
      label,
      "await document.fonts.ready;"
      "await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));"
      "return true;",
      kPaintScriptTimeout);
  EXPECT_TRUE(drawn && *drawn == true) << name << ": the page of " << label << " did not draw";
  std::optional<WindowPicture> picture;
  std::optional<WindowPicture> before;
  wait_until(
      [&] {
        before = std::move(picture);
        picture = window_picture(shell, label);
        return picture && picture->colours > kPaintedColours && before && picture->png == before->png;
      },
      kStillPictureLimit);
  ASSERT_TRUE(picture) << name << ": no screenshot of " << label;
  EXPECT_GT(picture->colours, kPaintedColours) << name << ": " << label << " shows a blank view";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / name, std::ios::binary)
      .write(reinterpret_cast<const char*>(picture->png.data()), static_cast<std::streamsize>(picture->png.size()));
}

namespace {

// One connection to the X server for a burst of typed keys.
class XConnection {
 public:
  XConnection() : display_(XOpenDisplay(nullptr)) {}
  ~XConnection() {
    if (display_) XCloseDisplay(display_);
  }
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;
  Display* get() const { return display_; }

 private:
  Display* display_;
};

void send_key(Display* display, KeyCode key, bool down) {
  XTestFakeKeyEvent(display, key, down ? True : False, CurrentTime);
}

}  // namespace

tl::expected<void, std::string> press_keys(std::span<const std::string_view> keysym_names) {
  XConnection x;
  if (!x.get()) return tl::unexpected(std::string("cannot open the display"));
  std::vector<KeyCode> keys;
  for (const std::string_view name : keysym_names) {
    const KeySym symbol = XStringToKeysym(std::string(name).c_str());
    const KeyCode key = symbol == NoSymbol ? 0 : XKeysymToKeycode(x.get(), symbol);
    if (key == 0) return tl::unexpected("no key types " + std::string(name));
    keys.push_back(key);
  }
  for (const KeyCode key : keys) send_key(x.get(), key, true);
  for (auto key = keys.rbegin(); key != keys.rend(); ++key) send_key(x.get(), *key, false);
  XSync(x.get(), False);
  return {};
}

tl::expected<void, std::string> type_text(std::string_view text) {
  XConnection x;
  if (!x.get()) return tl::unexpected(std::string("cannot open the display"));
  const KeyCode shift = XKeysymToKeycode(x.get(), XK_Shift_L);
  for (const char c : text) {
    // Printable ASCII characters are their own keysyms.
    if (c < 0x20 || c > 0x7e) return tl::unexpected(std::string("only printable ASCII is typed"));
    const KeySym symbol = c == ' ' ? XK_space : static_cast<KeySym>(c);
    const KeyCode key = XKeysymToKeycode(x.get(), symbol);
    if (key == 0) return tl::unexpected(std::string("no key types '") + c + "'");
    const bool shifted = XkbKeycodeToKeysym(x.get(), key, 0, 0) != symbol;
    if (shifted) send_key(x.get(), shift, true);
    send_key(x.get(), key, true);
    send_key(x.get(), key, false);
    if (shifted) send_key(x.get(), shift, false);
  }
  XSync(x.get(), False);
  return {};
}

}  // namespace tarvo::desktop::test

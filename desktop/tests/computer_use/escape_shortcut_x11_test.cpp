// Bare Escape during a computer-use run on a real X server: the toolkit
// shell grabs the key when the run starts, a press typed through XTest
// reaches the program's shortcut handler and stops the turn, Shift+Escape
// reaches nobody, and the key is free for other programs again once the
// run's interface has closed. A key another program holds leaves the run
// going with the stop button only.

#include "desktop/chat/chat_controller.hpp"
#include "desktop/computer_use/cua_turn_host.hpp"
#include "desktop/computer_use/escape_shortcut.hpp"
#include "desktop/shortcuts/global_shortcut_handler.hpp"
#include "desktop/windows/windows.hpp"
#include "platform/shell/shell_gtk.hpp"
#include "store/migrate.hpp"
#include "tests/support/logged_warnings.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Bool, Status) clash with its names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tarvo::desktop {
namespace {

using namespace std::chrono_literals;

constexpr auto kPatience = 20s;

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};

// Another X client: the user's keyboard, or a program that holds a key.
class OtherClient {
 public:
  OtherClient() : display_(XOpenDisplay(nullptr)) {}
  bool open() const { return display_ != nullptr; }
  void key(KeySym symbol, bool down) {
    XTestFakeKeyEvent(display_.get(), XKeysymToKeycode(display_.get(), symbol), down, CurrentTime);
    XSync(display_.get(), False);
  }
  void tap(KeySym symbol) {
    key(symbol, true);
    key(symbol, false);
  }
  // Grabs bare Escape on the root window; false when the server refused it.
  bool grab_escape() {
    refused_ = false;
    const auto previous = XSetErrorHandler(&OtherClient::on_error);
    XGrabKey(display_.get(), XKeysymToKeycode(display_.get(), XK_Escape), 0, DefaultRootWindow(display_.get()), False,
             GrabModeAsync, GrabModeAsync);
    XSync(display_.get(), False);
    XSetErrorHandler(previous);
    return !refused_;
  }

 private:
  static int on_error(Display*, XErrorEvent* error) {
    refused_ = refused_ || error->error_code == BadAccess;
    return 0;
  }
  static inline bool refused_ = false;
  std::unique_ptr<Display, DisplayCloser> display_;
};

platform::WebShellOptions shell_options() {
  platform::WindowConfig panel;
  panel.label = std::string(kActivityPanelWindow);
  panel.url = "index.html?window=cua-pip";
  panel.title = "tarvo-test-cua-pip";
  panel.width = 320;
  panel.height = 240;
  panel.visible = false;
  return platform::WebShellOptions{
      .windows = {panel},
      .serve = [](std::string_view) {
        return platform::WebResponse{.status = 200, .mime = "text/html", .headers = {}, .body = "<p>panel</p>"};
      },
      .allow_shell_command = [](std::string_view, std::string_view) { return false; },
      .product_name = "Tarvo",
      .version = "0.1.13",
      .identifier = "com.tarvo.desktop"};
}

// The toolkit shell on this thread with the program's shortcut handler
// answering through `slots`; `drive` runs on another thread.
void with_shell(ComputerUseSlots& slots, std::vector<platform::Shortcut>& pressed, std::mutex& mutex,
                const std::function<void(platform::GtkShell&)>& drive) {
  auto made = platform::GtkShell::create(shell_options());
  ASSERT_TRUE(made) << made.error();
  platform::GtkShell& shell = **made;
  shell.set_shortcut_handler([&](const platform::Shortcut& shortcut, platform::ShortcutState state) {
    if (state == platform::ShortcutState::pressed) {
      std::lock_guard lock(mutex);
      pressed.push_back(shortcut);
    }
    on_global_shortcut(shell, shortcut, state, slots);
  });
  std::thread driver([&] {
    drive(shell);
    shell.quit(0);
  });
  EXPECT_EQ(shell.run(), 0);
  driver.join();
}

SharedStore test_store(const std::filesystem::path& folder) {
  auto opened = store::open_store_at(folder / "tarvo.db");
  EXPECT_TRUE(opened && store::migrate_store(*opened));
  return SharedStore(std::move(*opened));
}

TEST(EscapeDuringComputerUse, BareEscapeStopsTheRunAndIsGivenBackAfterwards) {
  tarvo::testing::TempDir folder;
  ComputerUseSlots slots;
  std::vector<platform::Shortcut> pressed;
  std::mutex mutex;
  with_shell(slots, pressed, mutex, [&](platform::GtkShell& shell) {
    OtherClient user;
    ASSERT_TRUE(user.open());
    const assistant::ChatCancellation turn;
    const SharedComputerUseSessionState state = make_computer_use_session_state();
    CuaTurnHost host(CuaTurnHostParts{.shell = shell, .window_label = "main", .stream_id = std::nullopt,
                                      .store = test_store(folder.path()), .cancellation = turn, .state = state,
                                      .slots = slots});
    host.on_cua_event(CuaStarted{"write hi"});
    ASSERT_TRUE((*state->lock())->active);
    ASSERT_TRUE(shell.is_shortcut_registered(escape_shortcut()));

    user.key(XK_Shift_L, true);
    user.tap(XK_Escape);
    user.key(XK_Shift_L, false);
    user.tap(XK_Escape);
    ASSERT_TRUE(turn.wait_until(std::chrono::steady_clock::now() + kPatience));
    {
      // The server delivers in order: had Shift+Escape reached the handler,
      // it would stand before the bare press.
      std::lock_guard lock(mutex);
      ASSERT_FALSE(pressed.empty());
      EXPECT_EQ(pressed.front(), escape_shortcut());
    }

    const ComputerUseSession session{.shell = &shell, .window_label = "main", .cancellation = turn, .state = state,
                                     .slots = &slots};
    end_computer_use_session_ui(session, true, "Stopped");
    EXPECT_FALSE(shell.is_shortcut_registered(escape_shortcut()));
    OtherClient program;
    EXPECT_TRUE(program.grab_escape());
  });
}

TEST(EscapeDuringComputerUse, EscapeHeldByAnotherProgramLeavesTheStopButton) {
  tarvo::testing::TempDir folder;
  ComputerUseSlots slots;
  std::vector<platform::Shortcut> pressed;
  std::mutex mutex;
  with_shell(slots, pressed, mutex, [&](platform::GtkShell& shell) {
    OtherClient program;
    ASSERT_TRUE(program.open() && program.grab_escape());
    const std::string warning = std::string(kEscapeUnavailable) + " error=";
    const std::size_t before = tarvo::testing::warnings_logged().size();
    const assistant::ChatCancellation turn;
    const SharedComputerUseSessionState state = make_computer_use_session_state();
    CuaTurnHost host(CuaTurnHostParts{.shell = shell, .window_label = "main", .stream_id = std::nullopt,
                                      .store = test_store(folder.path()), .cancellation = turn, .state = state,
                                      .slots = slots});
    host.on_cua_event(CuaStarted{"write hi"});
    EXPECT_TRUE((*state->lock())->active);
    EXPECT_FALSE(turn.is_cancelled());
    EXPECT_FALSE((*state->lock())->escape->registered());
    const auto lines = tarvo::testing::warnings_logged();
    ASSERT_GT(lines.size(), before);
    EXPECT_NE(lines.back().find(warning), std::string::npos) << lines.back();
  });
}

}  // namespace
}  // namespace tarvo::desktop

// Pastes into the test program's entry on a private Xvfb with openbox and an
// accessibility bus: the real X clipboard through the paste's clipboard
// thread, other clients of the clipboard played by clipboard_standin (an
// owner, a reader, a clipboard manager), and the paste shortcut typed with
// XTest as the service types keys.

#include "cua/service/paste/paste_focus.hpp"
#include "cua/service/paste/paste_transaction.hpp"
#include "platform/desktop/accessibility_atspi.hpp"
#include "platform/desktop/windows_x11.hpp"
#include "tests/support/accessibility_bus.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wait.hpp"
#include "tests/support/xvfb.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "cua/service/tests/input_sender.hpp"
#include "cua/service/tests/private_desktop.hpp"

namespace tarvo::cua::service {
namespace {

using namespace std::chrono_literals;
using tarvo::testing::ChildOptions;
using tarvo::testing::ChildProcess;
using tarvo::testing::wait_until;
using testing::DesktopBus;
using testing::PrivateDesktop;

// A line the child wrote on standard output, without its line feed.
std::optional<std::string> read_line(ChildProcess& child) {
  std::string line;
  char c = 0;
  while (child.read_exact(&c, 1, 20s)) {
    if (c == '\n') return line;
    line += c;
  }
  return std::nullopt;
}

std::string read_all(ChildProcess& child) {
  std::string text;
  char c = 0;
  while (child.read_exact(&c, 1, 20s)) text += c;
  return text;
}

unsigned long clipboard_owner() {
  Display* display = XOpenDisplay(nullptr);
  const Window owner = XGetSelectionOwner(display, XInternAtom(display, "CLIPBOARD", False));
  XCloseDisplay(display);
  return owner;
}

// The descendant of `root` with accessible id `id`, depth first.
std::optional<platform::Accessible> find_by_id(const platform::Accessible& root, const std::string& id, int depth = 0) {
  if (depth > 30) return std::nullopt;
  if (auto own = platform::accessible_id(root); own && *own == id) return root;
  for (std::int32_t i = 0;; ++i) {
    auto child = platform::accessible_child(root, i);
    if (!child || !*child) return std::nullopt;
    if (auto found = find_by_id(**child, id, depth + 1)) return found;
  }
}

class CuaPaste : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto desktop = PrivateDesktop::start(1280, 800, DesktopBus::kAccessibility);
    ASSERT_TRUE(desktop.has_value()) << desktop.error();
    desktop_ = std::move(*desktop).release();
  }
  static void TearDownTestSuite() {
    // The paste's clipboard thread keeps its display connection for the
    // life of the process: the server ends with the process (Xvfb's own
    // rule), not before the thread.
    kept_server_ = desktop_->server.release();
    kept_display_ = desktop_->display.release();
    delete desktop_;
    desktop_ = nullptr;
  }

  void SetUp() override {
    std::vector<std::pair<std::string, std::optional<std::string>>> changes;
    for (const auto& [name, value] : desktop_->bus->environment()) changes.emplace_back(name, value);
    changes.emplace_back("NO_AT_BRIDGE", std::nullopt);
    app_ = std::make_unique<ChildProcess>(std::vector<std::string>{TARVO_CUA_TEST_APP},
                                          ChildOptions{.environment = tarvo::testing::environment_with(changes)});
    const auto pid = static_cast<std::uint32_t>(app_->pid());
    ASSERT_TRUE(wait_until([&] { return window_for(pid).has_value(); }));
    window_ = *window_for(pid);
    ASSERT_TRUE(wait_until([&] {
      auto focus = read_paste_focus(window_, window_.pid);
      return focus && focus->ready;
    })) << "the entry never took focus";
    ASSERT_TRUE(keys_.ready());
  }

  static std::optional<PasteWindow> window_for(std::uint32_t pid) {
    auto desktop = platform::read_client_windows();
    if (!desktop) return std::nullopt;
    for (const auto& window : desktop->windows) {
      if (window.pid == pid && desktop->active_window == window.window) return PasteWindow{pid, window.window, window.bounds};
    }
    return std::nullopt;
  }

  std::string entry_text(const char* id = "name-entry") {
    auto frame = platform::window_accessible(window_.pid, window_.bounds);
    if (!frame) return "<no window: " + frame.error() + ">";
    auto entry = find_by_id(*frame, id);
    if (!entry) return "<no entry>";
    auto text = platform::accessible_value(*entry);
    return text ? *text : "<" + text.error() + ">";
  }

  void press(const char* key) {
    const unsigned code = keys_.keycode(key);
    keys_.service_key(code, true);
    keys_.service_key(code, false);
  }

  // The session's steps over the real desktop: the window must still be
  // the active one where it was observed.
  PasteSession session() {
    PasteSession paste;
    paste.target_pid = window_.pid;
    paste.literal_unit_active = [] { return false; };
    paste.desktop_locked = [] { return false; };
    paste.require_bound_instance = [] { return PasteCheck(); };
    paste.require_observed_window = [this]() -> PasteCheck {
      if (!platform::read_client_window(window_.window)) return tl::unexpected(std::string("window gone"));
      return {};
    };
    paste.current_window = [this] { return tl::expected<PasteWindow, std::string>(window_); };
    auto foreground = [](const PasteWindow& window) -> PasteCheck {
      if (platform::active_window() != window.window) {
        return tl::unexpected(std::string("X11 paste target lost foreground; re-observe before input"));
      }
      return {};
    };
    paste.check_preparation = foreground;
    paste.check_target_window = foreground;
    paste.press_paste_shortcut = [this](const std::function<bool()>& interrupted) -> PasteCheck {
      if (interrupted()) return tl::unexpected(std::string("key press interrupted"));
      const unsigned control = keys_.keycode("Control_L");
      const unsigned v = keys_.keycode("v");
      keys_.service_key(control, true);
      keys_.service_key(v, true);
      keys_.service_key(v, false);
      keys_.service_key(control, false);
      ++shortcuts_;
      if (after_shortcut_) after_shortcut_();
      return {};
    };
    paste.reset_observation = [this] { ++resets_; };
    return paste;
  }

  // Another client that owns the clipboard with `text`; its window id.
  std::unique_ptr<ChildProcess> own_clipboard(const std::string& text, unsigned long* window = nullptr,
                                             int more_targets = 0) {
    auto owner = std::make_unique<ChildProcess>(
        std::vector<std::string>{TARVO_CLIPBOARD_STANDIN, "--own", text, std::to_string(more_targets)});
    auto line = read_line(*owner);
    EXPECT_TRUE(line && line->rfind("owned ", 0) == 0) << line.value_or("<nothing>");
    if (window != nullptr && line) *window = std::stoul(line->substr(6));
    return owner;
  }

  std::unique_ptr<ChildProcess> start_manager(unsigned long* window) {
    auto manager = std::make_unique<ChildProcess>(std::vector<std::string>{TARVO_CLIPBOARD_STANDIN, "--manager"});
    auto line = read_line(*manager);
    EXPECT_TRUE(line && line->rfind("manager ", 0) == 0) << line.value_or("<nothing>");
    if (line) *window = std::stoul(line->substr(8));
    return manager;
  }

  static std::optional<std::string> read_clipboard(const std::string& target = "UTF8_STRING") {
    ChildProcess reader({TARVO_CLIPBOARD_STANDIN, "--read", target});
    std::string text = read_all(reader);
    auto status = reader.wait();
    if (!status || !tarvo::testing::exited_cleanly(*status)) return std::nullopt;
    return text;
  }

  static inline PrivateDesktop* desktop_ = nullptr;
  // Never read: volatile, so that an optimising build keeps the stores
  // and the leak checker finds what they hold.
  static inline tarvo::test::Xvfb* volatile kept_server_ = nullptr;
  static inline tarvo::testing::ScopedEnv* volatile kept_display_ = nullptr;

  std::unique_ptr<ChildProcess> app_;
  PasteWindow window_;
  InputSender keys_;
  std::atomic<bool> cancelled_{false};
  int shortcuts_ = 0;
  int resets_ = 0;
  std::function<void()> after_shortcut_;
};

// With a clipboard manager, the user's "old" comes back and is handed to
// the manager, so that it outlives the transaction's own ownership.
TEST_F(CuaPaste, PasteLandsAndTheOldContentOutlivesItsOwner) {
  unsigned long manager_window = 0;
  auto manager = start_manager(&manager_window);
  auto owner = own_clipboard("old");
  ASSERT_EQ(read_clipboard(), "old");

  auto pasted = prepare_paste_content(session(), "new", "text", cancelled_);
  ASSERT_TRUE(pasted.has_value()) << pasted.error();
  EXPECT_EQ(entry_text(), "new");
  EXPECT_EQ(shortcuts_, 1);
  EXPECT_EQ(resets_, 0);
  // The first owner is gone; the content lives in the manager now.
  owner.reset();
  EXPECT_EQ(clipboard_owner(), manager_window);
  EXPECT_EQ(read_clipboard(), "old");
  EXPECT_EQ(read_clipboard("image/png"), std::string("\x89PNG\r\n\x1a\nold", 11));
}

// The whole reply of `target` as another X client reads it (xclip, which
// takes large replies in increments); none when the clipboard has none.
std::optional<std::string> read_with_xclip(const std::string& target, std::size_t size) {
  ChildProcess reader({"/usr/bin/xclip", "-o", "-selection", "clipboard", "-t", target});
  std::string bytes(size, '\0');
  if (size > 0 && !reader.read_exact(bytes.data(), size, 60s)) return std::nullopt;
  char more = 0;
  if (reader.read_exact(&more, 1, 20s)) return std::nullopt;
  auto status = reader.wait();
  if (!status || !tarvo::testing::exited_cleanly(*status)) return std::nullopt;
  return bytes;
}

// Without a clipboard manager the user's clipboard comes back all the same:
// this process owns it again with the copy it took and serves every target,
// a large one in increments, until another program takes the clipboard.
TEST_F(CuaPaste, WithoutManagerTheClipboardComesBackByteEqual) {
  tarvo::testing::TempDir dir;
  std::string large;
  large.reserve(20u << 20);
  for (std::size_t line = 0; large.size() < (20u << 20); ++line) large += "line " + std::to_string(line) + " \u00e9\n";
  std::ofstream(dir / "large.txt", std::ios::binary) << large;
  struct Case {
    const char* name;
    std::function<std::unique_ptr<ChildProcess>()> owner;
    std::vector<std::pair<std::string, std::string>> targets;
  };
  const std::vector<Case> cases = {
      {"text and an image", [&] { return own_clipboard("old"); },
       {{"UTF8_STRING", "old"}, {"text/plain;charset=utf-8", "old"}, {"image/png", std::string("\x89PNG\r\n\x1a\nold", 11)}}},
      {"20 MB of text",
       [&] {
         const unsigned long before = clipboard_owner();
         auto owner = std::make_unique<ChildProcess>(std::vector<std::string>{
             "/usr/bin/xclip", "-quiet", "-selection", "clipboard", "-t", "UTF8_STRING", "-i", (dir / "large.txt").string()});
         EXPECT_TRUE(wait_until([&] { return clipboard_owner() != before && clipboard_owner() != 0; }));
         return owner;
       },
       {{"UTF8_STRING", large}}},
  };
  std::string entry;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto owner = c.owner();
    for (const auto& [target, bytes] : c.targets) ASSERT_EQ(read_with_xclip(target, bytes.size()), bytes) << target;
    auto pasted = prepare_paste_content(session(), "new", "text", cancelled_);
    ASSERT_TRUE(pasted.has_value()) << pasted.error();
    entry += "new";
    EXPECT_EQ(entry_text(), entry);
    // The first owner is gone: the content is served from the copy.
    owner.reset();
    for (const auto& [target, bytes] : c.targets) {
      const auto read = read_with_xclip(target, bytes.size());
      EXPECT_TRUE(read == bytes) << target << ": " << (read ? read->substr(0, 80) : "<none>");
    }
    // Until another program takes the clipboard.
    unsigned long later_window = 0;
    auto later = own_clipboard("later", &later_window);
    EXPECT_EQ(clipboard_owner(), later_window);
    EXPECT_EQ(read_clipboard(), "later");
  }
}

// 128 kept targets pass (three of the owner's and 125 more); one more and
// the paste is refused with the clipboard as it was.
TEST_F(CuaPaste, TargetLimitIsCheckedBeforeWriting) {
  struct Case {
    int more_targets;
    bool pasted;
  };
  unsigned long manager_window = 0;
  auto manager = start_manager(&manager_window);
  for (const Case c : {Case{125, true}, Case{126, false}}) {
    unsigned long owner_window = 0;
    auto owner = own_clipboard("old", &owner_window, c.more_targets);
    auto pasted = prepare_paste_content(session(), "n", "text", cancelled_);
    EXPECT_EQ(pasted.has_value(), c.pasted) << c.more_targets;
    if (c.pasted) {
      EXPECT_EQ(read_clipboard("application/x-standin-124"), "124");
    } else {
      ASSERT_FALSE(pasted.has_value());
      EXPECT_EQ(pasted.error(), "Clipboard format limit; paste not attempted");
      EXPECT_EQ(clipboard_owner(), owner_window);
    }
  }
  EXPECT_EQ(entry_text(), "n");
}

// An empty clipboard needs nothing kept: the paste goes ahead and the
// clipboard is left empty again.
TEST_F(CuaPaste, EmptyClipboardPastesAndStaysEmpty) {
  ASSERT_EQ(clipboard_owner(), 0u);
  auto pasted = prepare_paste_content(session(), "w\xC3\xB6rld", "markdown", cancelled_);
  ASSERT_TRUE(pasted.has_value()) << pasted.error();
  EXPECT_EQ(entry_text(), "w\xC3\xB6rld");
  EXPECT_EQ(clipboard_owner(), 0u);
}

// Someone else writes the clipboard after the paste set it: the restore
// leaves their content in place.
TEST_F(CuaPaste, AWriteDuringVerificationStays) {
  unsigned long manager_window = 0;
  auto manager = start_manager(&manager_window);
  auto owner = own_clipboard("old");
  std::unique_ptr<ChildProcess> writer;
  unsigned long writer_window = 0;
  // Once the entry has taken the paste, and before the restore.
  after_shortcut_ = [&] {
    ASSERT_TRUE(wait_until([&] { return entry_text() == "new"; })) << entry_text();
    writer = own_clipboard("other", &writer_window);
  };
  auto pasted = prepare_paste_content(session(), "new", "text", cancelled_);
  ASSERT_TRUE(pasted.has_value()) << pasted.error();
  EXPECT_EQ(entry_text(), "new");
  EXPECT_EQ(clipboard_owner(), writer_window);
  EXPECT_EQ(read_clipboard(), "other");
}

// Focus in a password field refuses at once, before the clipboard.
TEST_F(CuaPaste, PasswordFieldRefusesBeforeTheClipboard) {
  press("Tab");
  ASSERT_TRUE(wait_until([&] {
    auto focus = read_paste_focus(window_, window_.pid);
    return !focus && focus.error() == kPasteIntoPassword;
  }));
  auto owner = own_clipboard("old");
  auto pasted = prepare_paste_content(session(), "new", "text", cancelled_);
  ASSERT_FALSE(pasted.has_value());
  EXPECT_EQ(pasted.error(),
            "input failed: semantic UI state is unavailable: Protected password fields require direct user input");
  EXPECT_EQ(shortcuts_, 0);
  EXPECT_EQ(read_clipboard(), "old");
}

// A field that changes is a success; one that already holds exactly the
// pasted text gives no baseline, so the verdict cannot tell and the paste
// succeeds; a target that ignores the shortcut leaves the field unchanged,
// which fails and resets the app's observation.
TEST_F(CuaPaste, VerdictFollowsTheField) {
  auto changed = prepare_paste_content(session(), "same", "text", cancelled_);
  ASSERT_TRUE(changed.has_value()) << changed.error();
  ASSERT_EQ(entry_text(), "same");
  auto indeterminate = prepare_paste_content(session(), "same", "text", cancelled_);
  ASSERT_TRUE(indeterminate.has_value()) << indeterminate.error();
  ASSERT_TRUE(wait_until([&] { return entry_text() == "samesame"; })) << entry_text();

  auto ignored = session();
  ignored.press_paste_shortcut = [](const std::function<bool()>&) { return PasteCheck(); };
  auto unchanged = prepare_paste_content(ignored, "more", "text", cancelled_);
  ASSERT_FALSE(unchanged.has_value());
  EXPECT_EQ(unchanged.error(), kPasteUnchanged);
  EXPECT_EQ(resets_, 1);
  EXPECT_EQ(entry_text(), "samesame");
}

}  // namespace
}  // namespace tarvo::cua::service

/*
 * Runs the X11 keyboard source, alone and under record_shortcut, on a real X display, with keys
 * faked through the XTEST extension. The parties use connections of their own, as separate
 * programs would: one types, one holds a focused window, one grabs the keyboard, and the source
 * under test is opened apart from them. Keyboard state belongs to the whole display, so a test
 * must release what it presses, and nobody else may type meanwhile. The tests' own waits use the
 * real clock and have upper limits.
 */
#include "platform/input/keyboard_source_x11.hpp"

#include "desktop/shortcuts/shortcut_recording.hpp"
#include "desktop/windows/events.hpp"
#include "platform/shell/shell_headless.hpp"

#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Bool, Status) clash with its names.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tarvo::platform {
namespace {

using namespace std::chrono_literals;
using desktop::ShortcutCaptureResult;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kWindow = "settings";

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayHandle = std::unique_ptr<Display, DisplayCloser>;

// Connects to the display that DISPLAY names. EXPECT is used because ASSERT cannot stand in a
// function that returns a value.
DisplayHandle open_display() {
  DisplayHandle display(XOpenDisplay(nullptr));
  EXPECT_NE(display, nullptr);
  return display;
}

// Another X client typing on the keyboard, as the user would.
class Typist {
 public:
  Typist() : display_(open_display()) {}

  void press(KeySym keysym) { send(keysym, True); }
  void release(KeySym keysym) { send(keysym, False); }
  void tap(KeySym keysym) {
    press(keysym);
    release(keysym);
  }
  Display* display() const { return display_.get(); }

 private:
  // XSync waits until the server has handled the faked key, so it is already down or up when
  // another connection looks next. The current layout turns the keysym into a keycode; a keysym
  // the layout lacks gives 0, which is no key.
  void send(KeySym keysym, Bool down) {
    XTestFakeKeyEvent(display_.get(), XKeysymToKeycode(display_.get(), keysym), down, CurrentTime);
    XSync(display_.get(), False);
  }

  DisplayHandle display_;
};

// An ordinary application window that has the input focus and listens for
// keys.
class Witness {
 public:
  Witness() : display_(open_display()) {
    Display* d = display_.get();
    window_ = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 100, 100, 0, 0, 0);
    // Asked for before the window is mapped: a MapNotify sent earlier would be missed, and the
    // loop below would wait forever.
    XSelectInput(d, window_, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
    XMapWindow(d, window_);
    XEvent event;
    do XWindowEvent(d, window_, StructureNotifyMask, &event);
    while (event.type != MapNotify);
    // Only a viewable window can take the focus, hence the wait for MapNotify first. The sync
    // makes the focus take effect before another connection types.
    XSetInputFocus(d, window_, RevertToParent, CurrentTime);
    XSync(d, False);
  }
  ~Witness() {
    XDestroyWindow(display_.get(), window_);
    XSync(display_.get(), False);
  }

  // Keys that reached the window so far, waiting up to `wait` for the first.
  int keys_received(std::chrono::milliseconds wait) {
    Display* d = display_.get();
    int keys = 0;
    const auto until = Clock::now() + wait;
    do {
      // The round trip brings in events the server has already sent. Press and release count
      // separately, so one tap makes 2.
      XSync(d, False);
      XEvent event;
      while (XCheckWindowEvent(d, window_, KeyPressMask | KeyReleaseMask, &event)) ++keys;
    } while (keys == 0 && Clock::now() < until);
    // The loop ends after the first pass that found a key, so the number may be partial; callers
    // can rely only on zero or not zero.
    return keys;
  }

 private:
  DisplayHandle display_;
  Window window_ = None;
};

// A recording through the display's keyboard, from a focused window of a
// headless shell. Keys the user types once the window shows that it listens
// are played when the ready event goes out.
class X11RecordingTest : public ::testing::Test {
 protected:
  X11RecordingTest() : shell_({WindowConfig{.label = std::string(kWindow)}}) {
    EXPECT_TRUE(shell_.show_window(kWindow));
    EXPECT_TRUE(shell_.focus_window(kWindow));
    shell_.set_event_observer([this](const HeadlessShell::RecordedEvent& event) {
      if (event.event == desktop::kShortcutCaptureReadyEvent && after_ready_) after_ready_();
    });
  }

  ShortcutCaptureResult record(std::function<void()> after_ready) {
    after_ready_ = std::move(after_ready);
    auto keyboard = open_keyboard_source();
    EXPECT_TRUE(keyboard) << keyboard.error();
    if (!keyboard) return {};
    desktop::RecordingDevices devices{.keyboard = **keyboard, .input_desktop_is_default = [] { return true; }};
    return desktop::record_shortcut({.shell = shell_,
                                     .window_label = std::string(kWindow),
                                     .capture_id = "x11",
                                     .control = std::make_shared<desktop::CaptureOwnerToken>()},
                                    devices);
  }

  static ShortcutCaptureResult captured(std::string hotkey) {
    return {.hotkey = std::move(hotkey), .reason = std::string(desktop::kCaptured), .message = std::nullopt};
  }

  HeadlessShell shell_;
  Typist typist_;
  std::function<void()> after_ready_;
};

std::string text(const ShortcutCaptureResult& result) { return desktop::shortcut_capture_result_json(result).dump(); }

// Typing starts inside the ready event, when the filter is in place. Each case releases everything
// it pressed, since a key still down would make the next recording refuse to start. Modifiers come
// out without their side: Control_R with bracketleft gives Control+BracketLeft.
TEST_F(X11RecordingTest, TypedCombinationsEndTheRecording) {
  struct Case {
    std::vector<std::pair<KeySym, bool>> keys;  // keysym, down
    ShortcutCaptureResult expected;
  };
  const std::vector<Case> cases = {
      {{{XK_Control_L, true}, {XK_Shift_L, true}, {XK_k, true}, {XK_k, false}, {XK_Shift_L, false},
        {XK_Control_L, false}},
       captured("Control+Shift+K")},
      {{{XK_Alt_L, true}, {XK_F5, true}, {XK_F5, false}, {XK_Alt_L, false}}, captured("Alt+F5")},
      // X11 keeps no key for itself: F12 alone is a binding like any other.
      {{{XK_F12, true}, {XK_F12, false}}, captured("F12")},
      {{{XK_Control_R, true}, {XK_bracketleft, true}, {XK_bracketleft, false}, {XK_Control_R, false}},
       captured("Control+BracketLeft")},
      {{{XK_Escape, true}, {XK_Escape, false}}, desktop::shortcut_error_text(desktop::kCaptureCancelled)},
      {{{XK_Menu, true}, {XK_Menu, false}},
       {.hotkey = std::nullopt,
        .reason = std::string(desktop::kUnsupportedKey),
        .message = std::string(desktop::kUnsupportedKeyMessage)}},
  };
  for (const Case& c : cases) {
    const auto result = record([&] {
      for (const auto& [keysym, down] : c.keys) down ? typist_.press(keysym) : typist_.release(keysym);
    });
    EXPECT_EQ(text(result), text(c.expected));
  }
}

TEST_F(X11RecordingTest, AKeyHeldAtTheStartMakesRecordingUnavailable) {
  typist_.press(XK_j);
  const auto result = record(nullptr);
  // Released before the result is checked, so J is up again for later tests whatever the outcome.
  typist_.release(XK_j);
  EXPECT_EQ(text(result), text(desktop::recording_unavailable(desktop::kReleaseAllKeysMessage)));
}

// Zero keys alone could also mean that the window never listens. The tap after the recording rules
// that out: the same window now gets its keys.
TEST_F(X11RecordingTest, RecordedKeysReachNoOtherApplication) {
  Witness witness;
  const auto result = record([&] {
    typist_.press(XK_Control_L);
    typist_.tap(XK_m);
    typist_.release(XK_Control_L);
  });
  EXPECT_EQ(text(result), text(captured("Control+M")));
  EXPECT_EQ(witness.keys_received(100ms), 0);

  // Without a recording the same window gets its keys.
  typist_.tap(XK_m);
  EXPECT_GT(witness.keys_received(2s), 0);
}

// X11 lets one client at a time grab the keyboard. While the holder has it, installing a filter
// fails with a message of its own, and a recording reports that as a filter that did not start.
TEST_F(X11RecordingTest, AKeyboardGrabbedElsewhereStopsTheFilterFromStarting) {
  const DisplayHandle holder = open_display();
  ASSERT_EQ(XGrabKeyboard(holder.get(), DefaultRootWindow(holder.get()), False, GrabModeAsync, GrabModeAsync,
                          CurrentTime),
            GrabSuccess);
  XSync(holder.get(), False);

  auto keyboard = open_keyboard_source();
  ASSERT_TRUE(keyboard) << keyboard.error();
  const auto installed = (*keyboard)->install_filter([](const KeyEvent&) { return KeyVerdict::swallow; });
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "the keyboard is grabbed by another application");
  EXPECT_EQ(text(record(nullptr)), text(desktop::recording_unavailable(desktop::kFilterNotStartedMessage)));

  XUngrabKeyboard(holder.get(), CurrentTime);
  // Holder and source use different connections, so the server has to handle the ungrab before the
  // next install is tried.
  XSync(holder.get(), False);
  // Nothing was left installed: a new filter starts.
  EXPECT_TRUE((*keyboard)->install_filter([](const KeyEvent&) { return KeyVerdict::swallow; }));
  EXPECT_TRUE((*keyboard)->remove_filter());
}

TEST_F(X11RecordingTest, AMarkerComesThroughBehindTheKeysBeforeIt) {
  auto keyboard = open_keyboard_source();
  ASSERT_TRUE(keyboard) << keyboard.error();
  KeyboardSource& source = **keyboard;
  EXPECT_FALSE(source.post_marker()) << "no marker without a filter";

  // The filter writes to this vector by reference, so it is removed at the end of the test, before
  // the vector goes away.
  std::vector<KeyEvent> seen;
  ASSERT_TRUE(source.install_filter([&seen](const KeyEvent& event) {
    seen.push_back(event);
    return KeyVerdict::swallow;
  }));
  typist_.press(XK_Shift_R);
  // Nothing has been dispatched yet, so the answer has to come from the keyboard's state, not from
  // events the filter has seen.
  EXPECT_TRUE(source.any_key_down());
  typist_.tap(XK_7);
  typist_.release(XK_Shift_R);
  EXPECT_FALSE(source.any_key_down());
  ASSERT_TRUE(source.post_marker());

  // The marker was posted after four key events, so once dispatch reports it, all four must have
  // gone through the filter. The 5 s limit keeps a lost marker from hanging the test.
  bool marker = false;
  const auto until = Clock::now() + 5s;
  while (!marker && Clock::now() < until) marker = source.dispatch(1);
  EXPECT_TRUE(marker);
  const std::vector<KeyEvent> expected = {
      {.key = 0xA1, .down = true}, {.key = 0x37, .down = true}, {.key = 0x37, .down = false},
      {.key = 0xA1, .down = false}};
  EXPECT_EQ(seen, expected);
  EXPECT_TRUE(source.remove_filter());
  EXPECT_FALSE(source.remove_filter());
}

// Letters map without regard to case, and ISO_Left_Tab, the keysym of Shift+Tab, still gives Tab
// (0x09). Shift keeps its side (0xA0, 0xA1), while KP_Enter shares 0x0D with Return. A keysym with
// no place in the numbering gives kNoVirtualKey.
TEST(KeysymVirtualKeys, KeysymsMapToTheRecorderNumbering) {
  struct Case {
    KeySym keysym;
    std::uint32_t key;
  };
  const Case cases[] = {
      {XK_a, 0x41},           {XK_Z, 0x5A},        {XK_0, 0x30},           {XK_9, 0x39},
      {XK_F1, 0x70},          {XK_F24, 0x87},      {XK_KP_0, 0x60},        {XK_KP_9, 0x69},
      {XK_KP_Home, 0x24},     {XK_KP_Enter, 0x0D}, {XK_KP_Multiply, 0x6A}, {XK_KP_Divide, 0x6F},
      {XK_Shift_L, 0xA0},     {XK_Shift_R, 0xA1},  {XK_Control_L, 0xA2},   {XK_Alt_R, 0xA5},
      {XK_Super_L, 0x5B},     {XK_Super_R, 0x5C},  {XK_Escape, 0x1B},      {XK_space, 0x20},
      {XK_Return, 0x0D},      {XK_ISO_Left_Tab, 0x09}, {XK_BackSpace, 0x08}, {XK_Left, 0x25},
      {XK_Down, 0x28},        {XK_Prior, 0x21},    {XK_Next, 0x22},        {XK_Insert, 0x2D},
      {XK_Delete, 0x2E},      {XK_semicolon, 0xBA}, {XK_grave, 0xC0},      {XK_apostrophe, 0xDE},
      {XK_Menu, 0x5D},        {XK_Greek_alpha, kNoVirtualKey},
  };
  for (const Case& c : cases) EXPECT_EQ(virtual_key_of_keysym(c.keysym), c.key) << XKeysymToString(c.keysym);
}

}  // namespace
}  // namespace tarvo::platform

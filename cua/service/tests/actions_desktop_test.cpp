// Actions on a real GTK window through the real service: XTest input the
// test program receives (its key log and its status), key chords, guards
// that refuse a moved window, the user's own input and held keys, and the
// element actions and text selection through AT-SPI.

#include "cua/service/tests/accessible_desktop.hpp"
#include "cua/service/actions/input_lease.hpp"
#include "cua/service/actions/keyboard_input.hpp"
#include "tests/support/file_text.hpp"

#include "common/text/unicode.hpp"
#include "platform/desktop/accessibility_atspi.hpp"
#include "platform/desktop/accessible_actions.hpp"
#include "platform/desktop/keyboard_layout_xkb.hpp"

#include <X11/keysym.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "cua/service/tests/input_sender.hpp"

#include <X11/Xproto.h>
#include <X11/extensions/record.h>

#include <map>
#include <mutex>
#include <thread>

namespace tarvo::cua::service::testing {
namespace {

using namespace std::chrono_literals;

// The test program's standard output, line by line.
class AppLog {
 public:
  explicit AppLog(tarvo::testing::ChildProcess& app) : app_(app) {}

  // Reads until a line equal to `line` came; false when none did in time.
  bool wait_for(const std::string& line) {
    while (true) {
      auto next = next_line();
      if (!next) return false;
      if (*next == line) return true;
    }
  }
  // The lines read until `last` came, `last` included.
  std::vector<std::string> lines_until(const std::string& last) {
    std::vector<std::string> lines;
    while (auto next = next_line()) {
      lines.push_back(*next);
      if (*next == last) break;
    }
    return lines;
  }
  std::optional<std::string> next_line() {
    std::string line;
    char c = 0;
    while (app_.read_exact(&c, 1, 20s)) {
      if (c == '\n') return line;
      line += c;
    }
    return std::nullopt;
  }

 private:
  tarvo::testing::ChildProcess& app_;
};

std::optional<platform::Accessible> find_by_id(const platform::Accessible& node, const std::string& id, int depth = 0) {
  if (platform::accessible_id(node).value_or("") == id) return node;
  if (depth > 32) return std::nullopt;
  for (std::int32_t i = 0;; ++i) {
    auto child = platform::accessible_child(node, i);
    if (!child || !*child) break;
    if (auto found = find_by_id(**child, id, depth + 1)) return found;
  }
  return std::nullopt;
}

// The server's core keyboard mapping as a flat table of key symbols.
std::vector<KeySym> core_keyboard_mapping(Display* display) {
  int min_code = 0, max_code = 0;
  XDisplayKeycodes(display, &min_code, &max_code);
  int width = 0;
  KeySym* table = XGetKeyboardMapping(display, static_cast<KeyCode>(min_code), max_code - min_code + 1, &width);
  std::vector<KeySym> mapping;
  if (table == nullptr) return mapping;
  mapping.assign(table, table + static_cast<std::size_t>((max_code - min_code + 1) * width));
  XFree(table);
  return mapping;
}

bool no_key_down() {
  InputSender sender;
  for (unsigned code = 8; code < 256; ++code) {
    if (sender.key_down(code)) return false;
  }
  return true;
}

class CuaActions : public AccessibleDesktop {
 protected:
  void SetUp() override {
    AccessibleDesktop::SetUp();
    path_ = (bin_ / "cua_test_app").string();
  }

  void launch(std::vector<std::string> arguments = {}) {
    app_ = start_app(bin_ / "cua_test_app", std::move(arguments));
    log_ = std::make_unique<AppLog>(*app_);
    ASSERT_TRUE(log_->wait_for("ready " + std::to_string(app_->pid())));
    service_ = connect();
  }

  // A fresh observation; the controls' indexes by id.
  nlohmann::json observe() {
    nlohmann::json reply = app_state(*service_, path_);
    EXPECT_TRUE(reply.contains("result")) << reply.dump();
    return reply.value("result", nlohmann::json::object());
  }

  nlohmann::json call(const std::string& method, nlohmann::json params) {
    params["app"] = path_;
    auto reply = service_->call(method, params);
    EXPECT_TRUE(reply.has_value());
    return reply.value_or(nlohmann::json());
  }
  std::string error_of(const nlohmann::json& reply) {
    return reply.contains("error") ? reply["error"].value("message", std::string()) : "no error: " + reply.dump();
  }
  void expect_done(const nlohmann::json& reply) {
    EXPECT_TRUE(reply.contains("result") && reply["result"].is_null()) << reply.dump();
  }

  // The program's element with this id, read afresh.
  platform::Accessible element(const std::string& id) {
    EXPECT_TRUE(platform::init_accessibility().has_value());
    const auto window = window_of(static_cast<std::uint32_t>(app_->pid()));
    const auto facts = platform::read_client_window(window);
    auto root = platform::window_accessible(static_cast<std::uint32_t>(app_->pid()), facts->bounds);
    EXPECT_TRUE(root.has_value());
    auto found = find_by_id(*root, id);
    EXPECT_TRUE(found.has_value()) << id;
    return found.value_or(platform::Accessible());
  }
  std::string entry_text() { return platform::accessible_text(element("name-entry"), 1000).value_or("?"); }

  void move_window_by(int dx) {
    const unsigned long window = window_of(static_cast<std::uint32_t>(app_->pid()));
    const auto before = platform::read_client_window(window);
    ASSERT_TRUE(before.has_value());
    // The frame's corner is the window's reference point for the window
    // manager.
    Display* display = XOpenDisplay(nullptr);
    XMoveWindow(display, window, static_cast<int>(before->bounds.x) + dx, static_cast<int>(before->bounds.y));
    XSync(display, False);
    XCloseDisplay(display);
    ASSERT_TRUE(wait_until([&] {
      const auto now = platform::read_client_window(window);
      return now && now->bounds.x == before->bounds.x + dx;
    }));
  }

  std::string path_;
  std::unique_ptr<tarvo::testing::ChildProcess> app_;
  std::unique_ptr<AppLog> log_;
  std::unique_ptr<ServiceConnection> service_;
};

TEST_F(CuaActions, ClickPressesTheButtonUntilTheWindowMoves) {
  launch();
  const nlohmann::json state = observe();
  const std::uint32_t button = index_of(state, "ok");
  ASSERT_NE(button, 0u) << state.dump();
  expect_done(call("click", {{"elementIndex", button}}));
  EXPECT_TRUE(log_->wait_for("clicked 1"));
  EXPECT_NE(observe()["text"].get<std::string>().find("pressed 1"), std::string::npos)
      << "the status label, read through AT-SPI";

  EXPECT_EQ(error_of(call("click", {{"elementIndex", button}, {"expected", {{"automationId", "ok"}}}, {"clickCount", 2}})),
            "expected identifier supports only single left native-index click without modifiers or hold");

  // X positions are whole pixels: a window one pixel away is still the
  // observed one, two pixels away it is not.
  observe();
  move_window_by(1);
  expect_done(call("click", {{"elementIndex", button}}));
  EXPECT_TRUE(log_->wait_for("clicked 2")) << "the refused double click pressed nothing";
  move_window_by(1);
  EXPECT_NE(error_of(call("click", {{"elementIndex", button}}))
                .find("Approved X11 window visibility or geometry changed; re-observe the app"),
            std::string::npos);
  observe();
  expect_done(call("click", {{"elementIndex", button}}));
  EXPECT_TRUE(log_->wait_for("clicked 3")) << "nothing was clicked by the refused request";

  // Held, the click goes through the pointer: moved onto the button, the
  // pointer checked to rest on the window, pressed, held and released.
  expect_done(call("click", {{"elementIndex", button}, {"durationMs", 100}}));
  EXPECT_TRUE(log_->wait_for("clicked 4"));
  const nlohmann::json after = observe();
  const int width = after["width"];
  EXPECT_EQ(error_of(call("click", {{"x", width}, {"y", 1}})),
            "invalid computer-use action: target (" + std::to_string(width) + ", 1) is outside the captured "
            "cua_test_app window (" + std::to_string(width) + "x" + std::to_string(after["height"].get<int>()) +
            "); observe the visible app window and choose an in-bounds target")
      << "the right edge is outside";
  EXPECT_TRUE(no_key_down());
}

// Another program holding the pointer grabbed (as while it drags or shows a
// menu) would take the button: the click waits, then stops before pressing.
TEST_F(CuaActions, APointerGrabbedElsewhereKeepsTheClickNotReady) {
  launch();
  const std::uint32_t button = index_of(observe(), "ok");
  ASSERT_NE(button, 0u);
  Display* holder = XOpenDisplay(nullptr);
  ASSERT_NE(holder, nullptr);
  ASSERT_EQ(XGrabPointer(holder, DefaultRootWindow(holder), False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None,
                         None, CurrentTime),
            GrabSuccess);
  XSync(holder, False);
  // Held before the observation, which counts it.
  observe();
  const std::string refused = error_of(call("click", {{"elementIndex", button}, {"durationMs", 50}}));
  EXPECT_NE(refused.find("Pointer destination not ready; stopped before the next button/wheel event"), std::string::npos)
      << refused;
  EXPECT_NE(refused.find(" capture=grabbed "), std::string::npos) << refused;
  XUngrabPointer(holder, CurrentTime);
  XSync(holder, False);
  XCloseDisplay(holder);
  observe();
  expect_done(call("click", {{"elementIndex", button}, {"durationMs", 50}}));
  EXPECT_TRUE(log_->wait_for("clicked 1")) << "only the click after the grab pressed the button";
  EXPECT_TRUE(no_key_down());
}

// The centre of the control with this id in the observation's text, in
// screenshot pixels.
std::pair<int, int> centre_of(const nlohmann::json& state, const std::string& id) {
  const std::string line = line_with(state["text"].get<std::string>(), "automation_id=\"" + id + "\"");
  const std::size_t at = line.rfind("bounds=(");
  int x = 0, y = 0, width = 0, height = 0;
  if (at == std::string::npos || std::sscanf(line.c_str() + at, "bounds=(%d,%d,%d,%d)", &x, &y, &width, &height) != 4) {
    return {-1, -1};
  }
  return {x + width / 2, y + height / 2};
}

// The server handles XTest events after their sender's XSync has returned,
// so a click's own release may still show as held when the next input
// begins: that input waits for it rather than take it for the user's. A
// button another client holds is still refused.
TEST_F(CuaActions, TheServicesOwnReleaseIsNeverTakenForAHeldButton) {
  launch();
  const auto [x, y] = centre_of(observe(), "ok");
  ASSERT_GE(x, 0);
  for (int run = 1; run <= 10; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    expect_done(call("click", {{"x", x}, {"y", y}}));
    expect_done(call("click", {{"x", x}, {"y", y}}));
    EXPECT_TRUE(log_->wait_for("clicked " + std::to_string(2 * run)));
  }

  Display* holder = XOpenDisplay(nullptr);
  ASSERT_NE(holder, nullptr);
  XTestFakeMotionEvent(holder, -1, 0, 0, CurrentTime);
  XTestFakeButtonEvent(holder, 1, True, CurrentTime);
  XSync(holder, False);
  // Held before the observation, which counts it.
  observe();
  const std::string refused = error_of(call("click", {{"x", x}, {"y", y}}));
  EXPECT_NE(refused.find(kHeldInput), std::string::npos) << refused;
  XTestFakeButtonEvent(holder, 1, False, CurrentTime);
  XSync(holder, False);
  XCloseDisplay(holder);
  observe();
  expect_done(call("click", {{"x", x}, {"y", y}}));
  EXPECT_TRUE(log_->wait_for("clicked 21")) << "only the click after the other client's release pressed";
  EXPECT_TRUE(no_key_down());
}

// A synchronous grab of the first button on the root window, as a window
// manager's click-to-focus binding holds one: the service's press freezes
// the pointer, and the release it sent after the press waits in the
// server's queue, the button showing down, until the grab lets events go.
class FreezingGrab {
 public:
  FreezingGrab() : display_(XOpenDisplay(nullptr)) {
    XGrabButton(display_, Button1, AnyModifier, DefaultRootWindow(display_), False,
                ButtonPressMask | ButtonReleaseMask, GrabModeSync, GrabModeAsync, 0, 0);
    XSync(display_, False);
  }
  FreezingGrab(const FreezingGrab&) = delete;
  FreezingGrab& operator=(const FreezingGrab&) = delete;
  ~FreezingGrab() {
    let_go();
    XCloseDisplay(display_);
  }
  // No more grabs; the frozen press goes on to the window, then the release.
  void let_go() {
    const std::lock_guard lock(mutex_);
    if (gone_) return;
    gone_ = true;
    XUngrabButton(display_, Button1, AnyModifier, DefaultRootWindow(display_));
    XAllowEvents(display_, ReplayPointer, CurrentTime);
    XSync(display_, False);
  }

 private:
  Display* display_;
  std::mutex mutex_;
  bool gone_ = false;
};

// Calls `action` once one client has sent `count` QueryKeymap requests
// since the watch began (the service reads what is held with one each time
// it looks), or when the watch ends: through X RECORD, which sees every
// client's requests.
class KeymapQueryWatch {
 public:
  KeymapQueryWatch(int count, std::function<void()> action)
      : control_(XOpenDisplay(nullptr)), data_(XOpenDisplay(nullptr)), count_(count), action_(std::move(action)) {
    XRecordRange* range = XRecordAllocRange();
    range->core_requests.first = X_QueryKeymap;
    range->core_requests.last = X_QueryKeymap;
    XRecordClientSpec clients = XRecordAllClients;
    context_ = XRecordCreateContext(control_, 0, &clients, 1, &range, 1);
    XFree(range);
    XSync(control_, False);
    thread_ = std::thread([this] { XRecordEnableContext(data_, context_, &KeymapQueryWatch::intercepted, reinterpret_cast<XPointer>(this)); });
    // The context is on once the server says so to the control connection.
    EXPECT_TRUE(wait_until([&] {
      XRecordState* state = nullptr;
      const bool enabled = XRecordGetContext(control_, context_, &state) && state != nullptr && state->enabled;
      if (state != nullptr) XRecordFreeState(state);
      return enabled;
    }));
  }
  ~KeymapQueryWatch() {
    XRecordDisableContext(control_, context_);
    XSync(control_, False);
    thread_.join();
    XRecordFreeContext(control_, context_);
    XCloseDisplay(control_);
    XCloseDisplay(data_);
    act();
  }
  bool acted() {
    const std::lock_guard lock(mutex_);
    return acted_;
  }

 private:
  static void intercepted(XPointer self, XRecordInterceptData* data) {
    auto* watch = reinterpret_cast<KeymapQueryWatch*>(self);
    if (data->category == XRecordFromClient && ++watch->queries_[data->id_base] == watch->count_) watch->act();
    XRecordFreeData(data);
  }
  void act() {
    {
      const std::lock_guard lock(mutex_);
      if (acted_) return;
      acted_ = true;
    }
    action_();
  }

  Display* control_;
  Display* data_;
  XRecordContext context_ = 0;
  const int count_;
  std::function<void()> action_;
  std::map<XID, int> queries_;
  std::mutex mutex_;
  bool acted_ = false;
  std::thread thread_;
};

bool button1_down() {
  Display* display = XOpenDisplay(nullptr);
  Window root = 0, child = 0;
  int root_x = 0, root_y = 0, x = 0, y = 0;
  unsigned mask = 0;
  XQueryPointer(display, DefaultRootWindow(display), &root, &child, &root_x, &root_y, &x, &y, &mask);
  XCloseDisplay(display);
  return (mask & Button1Mask) != 0;
}

// The service's own release still in the server's queue when the next
// input starts: a grab holds it there for as long as the test wants, and
// lets it go only once the service has looked at what is held several
// times. The next click waits for the release rather than refuse it as a
// button held by the user.
TEST_F(CuaActions, TheNextInputWaitsForAReleaseStillQueued) {
  launch();
  const auto [x, y] = centre_of(observe(), "ok");
  ASSERT_GE(x, 0);
  FreezingGrab grab;
  call("click", {{"x", x}, {"y", y}});
  ASSERT_TRUE(button1_down()) << "the release is held in the server's queue";
  {
    KeymapQueryWatch watch(5, [&] { grab.let_go(); });
    expect_done(call("click", {{"x", x}, {"y", y}}));
    EXPECT_TRUE(watch.acted());
  }
  grab.let_go();
  EXPECT_TRUE(log_->wait_for("clicked 2")) << "both presses reached the button";
  EXPECT_FALSE(button1_down());
}

TEST_F(CuaActions, TypedTextReachesTheEntryAndTheKeymapIsGivenBack) {
  launch();
  Display* display = XOpenDisplay(nullptr);
  const auto keymap_before = core_keyboard_mapping(display);
  nlohmann::json state = observe();
  expect_done(call("performSecondaryAction", {{"elementIndex", index_of(state, "name-entry")}, {"action", "focus"}}));
  expect_done(call("typeText", {{"text", "hello w\u00f6rld"}}));
  EXPECT_TRUE(wait_until([&] { return entry_text() == "hello w\u00f6rld"; })) << entry_text();
  EXPECT_EQ(core_keyboard_mapping(display), keymap_before);
  XCloseDisplay(display);
  EXPECT_TRUE(no_key_down());
}

TEST_F(CuaActions, TypingStopsAtTheUsersKeyAfterTheFirstChunk) {
  InputSender sender;
  ASSERT_TRUE(sender.ready());
  // The sixteenth character is one the keymap lacks: the service waits for
  // the program to take it, and the program pauses there.
  launch({"--pause-at-key", "16"});
  nlohmann::json state = observe();
  expect_done(call("performSecondaryAction", {{"elementIndex", index_of(state, "name-entry")}, {"action", "focus"}}));
  const std::string text = std::string("abcdefghijklmno") + "\u00f6" + "pqrstuvwxyzabcdefghijklm";
  const int input = app_->take_input();
  std::optional<nlohmann::json> reply;
  std::thread typing([&] {
    nlohmann::json params{{"app", path_}, {"text", text}};
    reply = service_->call("typeText", params);
  });
  ASSERT_TRUE(log_->wait_for("paused"));
  const unsigned shift = sender.keycode("Shift_L");
  sender.user_key(shift, true);
  sender.user_key(shift, false);
  // The server has handled the key: the service's next check, which asks
  // its guardian for everything the server handled before it, sees it.
  ASSERT_EQ(::write(input, "go\n", 3), 3);
  typing.join();
  ::close(input);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(error_of(*reply),
            "input failed: X11 input interrupted by user activity or target focus change; re-observe before any "
            "further action");
  EXPECT_TRUE(wait_until([&] { return common::scalar_count(entry_text()) == 16; })) << entry_text();
  EXPECT_EQ(common::scalar_count(entry_text()), 16u);
  EXPECT_TRUE(no_key_down());
}

// Another program typing while the service types (xdotool, through XTest on
// the same core devices): every time the typing ends at the first check
// after the other program's first key, so at most the one chunk in flight
// follows it.
TEST_F(CuaActions, AnotherProgramsTypingStopsTheTypingEveryTime) {
  constexpr int kRuns = 30;
  launch();
  const std::string text(2000, 'a');
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    nlohmann::json state = observe();
    expect_done(call("performSecondaryAction", {{"elementIndex", index_of(state, "name-entry")}, {"action", "focus"}}));
    std::optional<nlohmann::json> reply;
    std::thread typing([&] { reply = service_->call("typeText", {{"app", path_}, {"text", text}}); });
    std::vector<std::string> keys;
    const bool began = log_->wait_for("key a");
    if (began) keys.push_back("key a");
    tarvo::testing::ChildProcess other({"/usr/bin/xdotool", "type", "--delay", "1", "zz"});
    const auto typed = other.wait();
    typing.join();
    ASSERT_TRUE(began);
    ASSERT_TRUE(typed && tarvo::testing::exited_cleanly(*typed));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(error_of(*reply),
              "input failed: X11 input interrupted by user activity or target focus change; re-observe before any "
              "further action");
    // F2, typed last, closes the run's part of the key log.
    tarvo::testing::ChildProcess closing({"/usr/bin/xdotool", "key", "F2"});
    ASSERT_TRUE(closing.wait());
    for (const std::string& line : log_->lines_until("keyup F2")) {
      if (line == "key a" || line == "key z") keys.push_back(line);
    }
    const auto first_foreign = std::find(keys.begin(), keys.end(), "key z");
    ASSERT_NE(first_foreign, keys.end());
    EXPECT_EQ(std::count(first_foreign, keys.end(), "key z"), 2);
    EXPECT_LE(std::count(first_foreign, keys.end(), "key a"), static_cast<std::ptrdiff_t>(kTypeChunk))
        << "the service typed on after the other program's key";
    EXPECT_LT(std::count(keys.begin(), keys.end(), "key a"), static_cast<std::ptrdiff_t>(text.size()));
  }
  EXPECT_TRUE(no_key_down());
}

TEST_F(CuaActions, KeyChordsPressInOrderAndRefuseAHeldModifier) {
  launch();
  nlohmann::json state = observe();
  expect_done(call("performSecondaryAction", {{"elementIndex", index_of(state, "name-entry")}, {"action", "focus"}}));
  expect_done(call("typeText", {{"text", "abc"}}));
  expect_done(call("pressKey", {{"key", "ctrl+a"}}));
  expect_done(call("typeText", {{"text", "x"}}));
  EXPECT_TRUE(wait_until([&] { return entry_text() == "x"; })) << entry_text();

  ASSERT_TRUE(log_->wait_for("keyup x"));
  expect_done(call("pressKey", {{"key", "ctrl+shift+a"}}));
  const auto lines = log_->lines_until("keyup Control_L");
  EXPECT_EQ(lines, (std::vector<std::string>{"key Control_L", "key Shift_L", "key A", "keyup A", "keyup Shift_L",
                                             "keyup Control_L"}));

  // Refused while planning: nothing is pressed.
  const std::pair<std::string, std::string> refusals[] = {
      {"a+b", "input failed: A keyboard chord accepts only one non-modifier key; send separate calls and verify state"},
      {"ctrl+\u00e9", "input failed: Key cannot be represented in the current keyboard layout; use typeText for text"},
      {"ctrl+bogus", "input failed: Unsupported named key"},
      {"   ", "invalid computer-use action: key is required"},
      {"ctrl+", "invalid computer-use action: a plus of the key chord has no key beside it; name each key, as in ctrl+a or ctrl+plus"},
  };
  for (const auto& [chord, refusal] : refusals) {
    observe();
    EXPECT_EQ(error_of(call("pressKey", {{"key", chord}})), refusal) << chord;
  }
  EXPECT_TRUE(no_key_down());

  InputSender sender;
  ASSERT_TRUE(sender.ready());
  const unsigned shift = sender.keycode("Shift_L");
  // Held before the observation, which counts it.
  sender.user_key(shift, true);
  observe();
  EXPECT_EQ(error_of(call("pressKey", {{"key", "ctrl+a"}})),
            "input failed: Unexpected held modifier; release it before requesting keyboard input");
  sender.user_key(shift, false);
  EXPECT_TRUE(no_key_down());
  EXPECT_EQ(error_of(call("pressKey", {{"key", "ctrl+a"}})), "Observe the approved Linux app before acting")
      << "the failure reset the observation";
}

// Whether the server repeats the key while it is held.
bool repeats(Display* display, unsigned code) {
  XKeyboardState state{};
  XGetKeyboardControl(display, &state);
  return (state.auto_repeats[code / 8] & (1u << (code % 8))) != 0;
}

// A key held for longer than the server's repeat delay is one press: the
// program sees it go down once and up once, and the entry holds one
// character; the key repeats again afterwards, as it did before.
TEST_F(CuaActions, AHeldKeyIsOnePressNotAStreamOfRepeats) {
  launch();
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const unsigned code = XKeysymToKeycode(display, XK_a);
  XAutoRepeatOn(display);
  XSync(display, False);
  ASSERT_TRUE(repeats(display, code));
  nlohmann::json state = observe();
  expect_done(call("performSecondaryAction", {{"elementIndex", index_of(state, "name-entry")}, {"action", "focus"}}));
  observe();
  expect_done(call("pressKey", {{"key", "a"}, {"durationMs", 1500}}));
  const auto lines = log_->lines_until("keyup a");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "key a"), 1) << "lines: " << lines.size();
  EXPECT_TRUE(wait_until([&] { return entry_text() == "a"; })) << entry_text();
  EXPECT_TRUE(repeats(display, code)) << "the key's repeat is given back";
  XCloseDisplay(display);
  EXPECT_TRUE(no_key_down());
}

// The server's whole auto-repeat bitmask.
std::array<char, 32> auto_repeats(Display* display) {
  XKeyboardState state{};
  XGetKeyboardControl(display, &state);
  std::array<char, 32> bits{};
  std::copy(std::begin(state.auto_repeats), std::end(state.auto_repeats), bits.begin());
  return bits;
}

bool button_down(Display* display) {
  Window root = 0, child = 0;
  int root_x = 0, root_y = 0, x = 0, y = 0;
  unsigned mask = 0;
  XQueryPointer(display, DefaultRootWindow(display), &root, &child, &root_x, &root_y, &x, &y, &mask);
  return (mask & (Button1Mask | Button2Mask | Button3Mask)) != 0;
}

// The desktop stops a call by killing the service's whole group (a Stop or
// a call out of time), and the service may also die alone: either way,
// mid-hold, no key or button stays down and every key's auto-repeat is as
// it was before.
TEST_F(CuaActions, AServiceEndedMidHoldLeavesTheDesktopAsItWas) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  XAutoRepeatOn(display);
  XSync(display, False);
  const auto repeats_before = auto_repeats(display);
  const unsigned code = XKeysymToKeycode(display, XK_c);
  struct Case {
    const char* name;
    bool key;
    bool whole_group;
  };
  const Case cases[] = {{"key, the group killed", true, true},
                        {"key, the service killed", true, false},
                        {"button, the group killed", false, true},
                        {"button, the service killed", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    launch();
    nlohmann::json state = observe();
    const auto [x, y] = centre_of(state, "ok");
    if (c.key) {
      expect_done(call("performSecondaryAction", {{"elementIndex", index_of(state, "name-entry")}, {"action", "focus"}}));
      observe();
    }
    nlohmann::json params = c.key ? nlohmann::json{{"key", "c"}, {"durationMs", 8000}}
                                   : nlohmann::json{{"x", x}, {"y", y}, {"durationMs", 8000}};
    params["app"] = path_;
    std::thread holding([&] { (void)service_->call(c.key ? "pressKey" : "click", params); });
    const bool held = wait_until([&] {
      return c.key ? !no_key_down() && !repeats(display, code) : button_down(display);
    });
    ::kill(c.whole_group ? -service_->pid() : service_->pid(), SIGKILL);
    holding.join();
    ASSERT_TRUE(held);
    EXPECT_TRUE(wait_until([&] { return no_key_down() && !button_down(display); })) << "released";
    EXPECT_TRUE(wait_until([&] { return auto_repeats(display) == repeats_before; })) << "the repeat given back";
    service_.reset();
  }
  XCloseDisplay(display);
}

TEST_F(CuaActions, DragOutsideTheScreenshotIsRefusedAndScrollMovesTheRows) {
  launch({"--rows", "40"});
  nlohmann::json state = observe();
  const int width = state["width"];
  const int height = state["height"];
  const std::string refused = error_of(call("drag", {{"fromX", 10}, {"fromY", 10}, {"toX", width + 40}, {"toY", 10}}));
  EXPECT_EQ(refused, "invalid computer-use action: target (" + std::to_string(width + 40) +
                         ", 10) is outside the captured cua_test_app window (" + std::to_string(width) + "x" +
                         std::to_string(height) +
                         "); observe the visible app window and choose an in-bounds target");
  const std::string after = error_of(call("typeText", {{"text", "x"}}));
  EXPECT_TRUE(after.ends_with("Observe the approved Linux app before acting")) << after;
  EXPECT_TRUE(no_key_down());

  state = observe();
  const auto first_row = element("row-1");
  const auto top = platform::accessible_extents(first_row, {});
  ASSERT_TRUE(top && *top);
  expect_done(call("scroll", {{"elementIndex", index_of(state, "rows-pane")}, {"direction", "down"}, {"pages", 2}}));
  EXPECT_TRUE(wait_until([&] {
    const auto now = platform::accessible_extents(first_row, {});
    // GTK reports a row scrolled out of the pane without extents.
    return now && (!*now || (*now)->y < (*top)->y);
  })) << "row 1 moved up";
}

TEST_F(CuaActions, ElementValuesTogglesAndExactSelections) {
  launch();
  nlohmann::json state = observe();
  const std::uint32_t entry = index_of(state, "name-entry");
  expect_done(call("setValue", {{"elementIndex", entry}, {"value", "abc"}}));
  EXPECT_EQ(entry_text(), "abc");
  EXPECT_EQ(error_of(call("setValue", {{"elementIndex", password_index(state["text"])}, {"value", "abc"}})),
            "semantic UI state is unavailable: Protected password fields require user input");

  state = observe();
  expect_done(call("performSecondaryAction", {{"elementIndex", index_of(state, "agree")}, {"action", "toggle"}}));
  EXPECT_TRUE(log_->wait_for("toggle agree on"));
  EXPECT_EQ(error_of(call("performSecondaryAction", {{"elementIndex", index_of(state, "agree")}, {"action", "shake"}})),
            "semantic UI state is unavailable: Unsupported AT-SPI secondary action");

  state = observe();
  expect_done(call("setValue", {{"elementIndex", entry}, {"value", "row by row"}}));
  EXPECT_EQ(error_of(call("selectText", {{"elementIndex", entry}, {"text", "row"}, {"selectionType", "text"}})),
            "semantic UI state is unavailable: Selection is missing or ambiguous; provide unique prefix/suffix context");
  observe();
  expect_done(call("selectText",
                   {{"elementIndex", entry}, {"text", "row"}, {"prefix", "by "}, {"selectionType", "text"}}));
  EXPECT_EQ(platform::accessible_selections(element("name-entry")),
            (std::vector<std::pair<std::int32_t, std::int32_t>>{{7, 10}}));
}

// A clipboard client of the test's own (clipboard_standin): its first line.
std::string first_line(tarvo::testing::ChildProcess& child) {
  std::string line;
  char c = 0;
  while (child.read_exact(&c, 1, 20s) && c != '\n') line += c;
  return line;
}

// What another client reads from the clipboard now.
std::string clipboard_text() {
  tarvo::testing::ChildProcess reader({TARVO_CLIPBOARD_STANDIN, "--read", "UTF8_STRING"});
  std::string text;
  char c = 0;
  while (reader.read_exact(&c, 1, 20s)) text += c;
  return text;
}

// The service's paste method on the focused entry: the content lands, and
// the user's own clipboard, handed to the clipboard manager, is still
// there once the service has gone.
TEST_F(CuaActions, PasteThroughTheServiceLeavesTheUsersClipboardAsItWas) {
  launch();
  tarvo::testing::ChildProcess manager({TARVO_CLIPBOARD_STANDIN, "--manager"});
  ASSERT_EQ(first_line(manager).rfind("manager ", 0), 0u);
  auto owner = std::make_unique<tarvo::testing::ChildProcess>(
      std::vector<std::string>{TARVO_CLIPBOARD_STANDIN, "--own", "old", "0"});
  ASSERT_EQ(first_line(*owner).rfind("owned ", 0), 0u);
  ASSERT_EQ(clipboard_text(), "old");

  nlohmann::json state = observe();
  expect_done(call("performSecondaryAction", {{"elementIndex", index_of(state, "name-entry")}, {"action", "focus"}}));
  observe();
  EXPECT_EQ(error_of(call("paste", {{"text", "new"}, {"format", "rtf"}})),
            "paste format must be text, html, or markdown");
  EXPECT_EQ(error_of(call("paste", {{"text", 7}})), "text must be a string");
  // A refused request drops the observation, as every failed action does.
  observe();
  expect_done(call("paste", {{"text", "new"}}));
  EXPECT_EQ(entry_text(), "new");

  owner.reset();
  service_.reset();
  EXPECT_EQ(clipboard_text(), "old");
}

}  // namespace
}  // namespace tarvo::cua::service::testing

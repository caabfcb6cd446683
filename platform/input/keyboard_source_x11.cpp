#include "platform/input/keyboard_source_x11.hpp"

#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/record.h>
#include <X11/keysym.h>

#include <poll.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <deque>
#include <optional>
#include <utility>
#include <variant>

namespace tarvo::platform {
namespace {

using Clock = std::chrono::steady_clock;

// How long starting and stopping the record context may take before the
// source gives up on the server.
constexpr std::chrono::milliseconds kRecordHandshakeWait{2000};
constexpr std::chrono::milliseconds kPollSlice{10};

struct KeysymRange {
  unsigned long first;
  unsigned long last;
  std::uint32_t first_key;
};

constexpr std::array kKeysymRanges = {
    KeysymRange{XK_a, XK_z, 0x41},         KeysymRange{XK_A, XK_Z, 0x41},
    KeysymRange{XK_0, XK_9, 0x30},         KeysymRange{XK_F1, XK_F24, 0x70},
    KeysymRange{XK_KP_0, XK_KP_9, 0x60},
};

struct KeysymKey {
  unsigned long keysym;
  std::uint32_t key;
};

constexpr std::array kKeysymKeys = {
    KeysymKey{XK_BackSpace, 0x08},
    KeysymKey{XK_Tab, 0x09},
    KeysymKey{XK_ISO_Left_Tab, 0x09},
    KeysymKey{XK_KP_Tab, 0x09},
    KeysymKey{XK_Return, 0x0D},
    KeysymKey{XK_KP_Enter, 0x0D},
    KeysymKey{XK_KP_Begin, 0x0C},
    KeysymKey{XK_Shift_L, 0xA0},
    KeysymKey{XK_Shift_R, 0xA1},
    KeysymKey{XK_Control_L, 0xA2},
    KeysymKey{XK_Control_R, 0xA3},
    KeysymKey{XK_Alt_L, 0xA4},
    KeysymKey{XK_Meta_L, 0xA4},
    KeysymKey{XK_Alt_R, 0xA5},
    KeysymKey{XK_Meta_R, 0xA5},
    KeysymKey{XK_ISO_Level3_Shift, 0xA5},
    KeysymKey{XK_Super_L, 0x5B},
    KeysymKey{XK_Super_R, 0x5C},
    KeysymKey{XK_Menu, 0x5D},
    KeysymKey{XK_Pause, 0x13},
    KeysymKey{XK_Caps_Lock, 0x14},
    KeysymKey{XK_Escape, 0x1B},
    KeysymKey{XK_space, 0x20},
    KeysymKey{XK_KP_Space, 0x20},
    KeysymKey{XK_Prior, 0x21},
    KeysymKey{XK_KP_Prior, 0x21},
    KeysymKey{XK_Next, 0x22},
    KeysymKey{XK_KP_Next, 0x22},
    KeysymKey{XK_End, 0x23},
    KeysymKey{XK_KP_End, 0x23},
    KeysymKey{XK_Home, 0x24},
    KeysymKey{XK_KP_Home, 0x24},
    KeysymKey{XK_Left, 0x25},
    KeysymKey{XK_KP_Left, 0x25},
    KeysymKey{XK_Up, 0x26},
    KeysymKey{XK_KP_Up, 0x26},
    KeysymKey{XK_Right, 0x27},
    KeysymKey{XK_KP_Right, 0x27},
    KeysymKey{XK_Down, 0x28},
    KeysymKey{XK_KP_Down, 0x28},
    KeysymKey{XK_Print, 0x2C},
    KeysymKey{XK_Insert, 0x2D},
    KeysymKey{XK_KP_Insert, 0x2D},
    KeysymKey{XK_Delete, 0x2E},
    KeysymKey{XK_KP_Delete, 0x2E},
    KeysymKey{XK_KP_Multiply, 0x6A},
    KeysymKey{XK_KP_Add, 0x6B},
    KeysymKey{XK_KP_Separator, 0x6C},
    KeysymKey{XK_KP_Subtract, 0x6D},
    KeysymKey{XK_KP_Decimal, 0x6E},
    KeysymKey{XK_KP_Divide, 0x6F},
    KeysymKey{XK_Num_Lock, 0x90},
    KeysymKey{XK_Scroll_Lock, 0x91},
    KeysymKey{XF86XK_AudioMute, 0xAD},
    KeysymKey{XF86XK_AudioLowerVolume, 0xAE},
    KeysymKey{XF86XK_AudioRaiseVolume, 0xAF},
    KeysymKey{XF86XK_AudioNext, 0xB0},
    KeysymKey{XF86XK_AudioPrev, 0xB1},
    KeysymKey{XF86XK_AudioStop, 0xB2},
    KeysymKey{XF86XK_AudioPlay, 0xB3},
    KeysymKey{XK_semicolon, 0xBA},
    KeysymKey{XK_equal, 0xBB},
    KeysymKey{XK_comma, 0xBC},
    KeysymKey{XK_minus, 0xBD},
    KeysymKey{XK_period, 0xBE},
    KeysymKey{XK_slash, 0xBF},
    KeysymKey{XK_grave, 0xC0},
    KeysymKey{XK_bracketleft, 0xDB},
    KeysymKey{XK_backslash, 0xDC},
    KeysymKey{XK_bracketright, 0xDD},
    KeysymKey{XK_apostrophe, 0xDE},
};

bool is_keypad_digit(KeySym keysym) {
  return (keysym >= XK_KP_0 && keysym <= XK_KP_9) || keysym == XK_KP_Decimal;
}

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayHandle = std::unique_ptr<Display, DisplayCloser>;

class X11Keyboard final : public KeyboardSource {
 public:
  X11Keyboard(DisplayHandle control, DisplayHandle data, Window marker_window)
      : control_(std::move(control)), data_(std::move(data)), marker_window_(marker_window) {
    numlock_mask_ = XkbKeysymToModifiers(control_.get(), XK_Num_Lock);
  }

  ~X11Keyboard() override {
    if (context_) (void)stop_recording();
    XDestroyWindow(control_.get(), marker_window_);
    XSync(control_.get(), False);
  }

  X11Keyboard(const X11Keyboard&) = delete;
  X11Keyboard& operator=(const X11Keyboard&) = delete;

  bool any_key_down() const override {
    std::array<char, 32> keys{};
    XQueryKeymap(control_.get(), keys.data());
    // Key codes below 8 do not exist.
    for (std::size_t code = 8; code < keys.size() * 8; ++code) {
      if ((keys[code / 8] >> (code % 8)) & 1) return true;
    }
    return false;
  }

  tl::expected<void, std::string> install_filter(KeyFilter filter) override {
    if (filter_) return tl::unexpected(std::string("a keyboard filter is already installed"));
    if (auto started = start_recording(); !started) return started;
    if (auto grabbed = grab_keyboard(); !grabbed) {
      (void)stop_recording();
      return grabbed;
    }
    filter_ = std::move(filter);
    return {};
  }

  tl::expected<void, std::string> remove_filter() override {
    if (!filter_) return tl::unexpected(std::string("no keyboard filter is installed"));
    XUngrabKeyboard(control_.get(), CurrentTime);
    XSync(control_.get(), False);
    drop_grabbed_events();
    auto stopped = stop_recording();
    // The keys the filter never saw were held by the grab; they are gone.
    queue_.clear();
    if (!stopped) return stopped;
    filter_.reset();
    return {};
  }

  tl::expected<void, std::string> post_marker() override {
    if (!context_) return tl::unexpected(std::string("no keyboard filter is installed"));
    // The record context sees this request after every key event the server
    // has handled so far, and in that order.
    XNoOp(control_.get());
    send_recorded_data();
    return {};
  }

  bool dispatch(std::size_t limit) override {
    if (!filter_) return false;
    send_recorded_data();
    XRecordProcessReplies(data_.get());
    drop_grabbed_events();
    for (std::size_t handed = 0; handed < limit && !queue_.empty(); ++handed) {
      Item item = queue_.front();
      queue_.pop_front();
      if (std::holds_alternative<Marker>(item)) return true;
      // The grab has already kept the event from every other client; a
      // passed event cannot be handed on, so the verdict changes nothing.
      (void)(*filter_)(std::get<KeyEvent>(item));
    }
    return false;
  }

 private:
  struct Marker {};
  using Item = std::variant<KeyEvent, Marker>;

  static void on_record_data(XPointer closure, XRecordInterceptData* data) {
    reinterpret_cast<X11Keyboard*>(closure)->take(*data);
    XRecordFreeData(data);
  }

  void take(const XRecordInterceptData& data) {
    switch (data.category) {
      case XRecordStartOfData:
        recording_started_ = true;
        return;
      case XRecordEndOfData:
        recording_ended_ = true;
        return;
      case XRecordFromClient:
        if (data.data_len > 0 && data.data[0] == X_NoOperation) queue_.emplace_back(Marker{});
        return;
      case XRecordFromServer:
        if (data.data_len * 4 >= sizeof(xEvent)) take_event(*reinterpret_cast<const xEvent*>(data.data));
        return;
      default:
        return;
    }
  }

  void take_event(const xEvent& event) {
    const int type = event.u.u.type & 0x7F;
    if (type != KeyPress && type != KeyRelease) return;
    const auto code = static_cast<KeyCode>(event.u.u.detail);
    const bool numlock = (event.u.keyButtonPointer.state & numlock_mask_) != 0;
    queue_.emplace_back(KeyEvent{.key = virtual_key_of_code(code, numlock), .down = type == KeyPress});
  }

  std::uint32_t virtual_key_of_code(KeyCode code, bool numlock) const {
    KeySym keysym = XkbKeycodeToKeysym(control_.get(), code, 0, 0);
    if (numlock) {
      // A keypad key's second level is its digit, chosen by NumLock.
      const KeySym second = XkbKeycodeToKeysym(control_.get(), code, 0, 1);
      if (is_keypad_digit(second)) keysym = second;
    }
    return virtual_key_of_keysym(keysym);
  }

  tl::expected<void, std::string> start_recording() {
    XRecordRange* range = XRecordAllocRange();
    if (range == nullptr) return tl::unexpected(std::string("cannot allocate a record range"));
    range->device_events.first = KeyPress;
    range->device_events.last = KeyRelease;
    range->core_requests.first = X_NoOperation;
    range->core_requests.last = X_NoOperation;
    // The markers are the no-op requests of this source's own connection:
    // naming a resource of it limits the recorded requests to it, while key
    // events are recorded whoever gets them.
    XRecordClientSpec client = marker_window_;
    const XRecordContext context = XRecordCreateContext(control_.get(), 0, &client, 1, &range, 1);
    XFree(range);
    if (context == 0) return tl::unexpected(std::string("cannot create a record context"));
    XSync(control_.get(), False);
    context_ = context;
    queue_.clear();
    recording_started_ = false;
    recording_ended_ = false;
    if (!XRecordEnableContextAsync(data_.get(), context, &X11Keyboard::on_record_data,
                                   reinterpret_cast<XPointer>(this))) {
      free_context();
      return tl::unexpected(std::string("cannot enable the record context"));
    }
    XFlush(data_.get());
    if (!wait_for([this] { return recording_started_; })) {
      (void)stop_recording();
      return tl::unexpected(std::string("the X server did not start recording the keyboard"));
    }
    return {};
  }

  tl::expected<void, std::string> stop_recording() {
    if (!context_) return {};
    if (!recording_ended_) {
      XRecordDisableContext(control_.get(), *context_);
      XSync(control_.get(), False);
      if (!wait_for([this] { return recording_ended_; })) {
        return tl::unexpected(std::string("the X server did not stop recording the keyboard"));
      }
    }
    free_context();
    return {};
  }

  void free_context() {
    XRecordFreeContext(control_.get(), *context_);
    XSync(control_.get(), False);
    context_.reset();
  }

  // Reads the record connection until `done` holds or the server took too
  // long.
  template <class Done>
  bool wait_for(Done done) {
    const auto until = Clock::now() + kRecordHandshakeWait;
    while (true) {
      XRecordProcessReplies(data_.get());
      if (done()) return true;
      const auto now = Clock::now();
      if (now >= until) return false;
      pollfd fd{.fd = ConnectionNumber(data_.get()), .events = POLLIN, .revents = 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
      (void)poll(&fd, 1, static_cast<int>(std::min(left, kPollSlice).count()) + 1);
    }
  }

  tl::expected<void, std::string> grab_keyboard() {
    // Grabbing the focus window itself moves no focus, so the recording
    // window stays the focused one; with no focus window the root takes it.
    Window focus = None;
    int revert = 0;
    XGetInputFocus(control_.get(), &focus, &revert);
    const Window root = DefaultRootWindow(control_.get());
    const Window target = (focus == None || focus == PointerRoot) ? root : focus;
    const int status = XGrabKeyboard(control_.get(), target, False, GrabModeAsync, GrabModeAsync, CurrentTime);
    switch (status) {
      case GrabSuccess:
        return {};
      case AlreadyGrabbed:
        return tl::unexpected(std::string("the keyboard is grabbed by another application"));
      case GrabFrozen:
        return tl::unexpected(std::string("the keyboard is frozen by another application's grab"));
      case GrabNotViewable:
        return tl::unexpected(std::string("the focused window is not viewable"));
      default:
        return tl::unexpected(std::string("the keyboard cannot be grabbed"));
    }
  }

  // The server writes out recorded data only in a pass that also has other
  // output to send, so a round trip of this connection pushes out whatever
  // it recorded before it.
  void send_recorded_data() { XSync(control_.get(), False); }

  // The grab delivers the keys to this connection; they only fill its queue.
  void drop_grabbed_events() {
    XEvent event;
    while (XPending(control_.get()) > 0) XNextEvent(control_.get(), &event);
  }

  DisplayHandle control_;
  DisplayHandle data_;
  Window marker_window_;
  unsigned int numlock_mask_ = 0;
  std::optional<XRecordContext> context_;
  bool recording_started_ = false;
  bool recording_ended_ = false;
  std::optional<KeyFilter> filter_;
  std::deque<Item> queue_;
};

}  // namespace

std::uint32_t virtual_key_of_keysym(unsigned long keysym) {
  for (const auto& range : kKeysymRanges) {
    if (keysym >= range.first && keysym <= range.last) {
      return range.first_key + static_cast<std::uint32_t>(keysym - range.first);
    }
  }
  for (const auto& named : kKeysymKeys) {
    if (named.keysym == keysym) return named.key;
  }
  return kNoVirtualKey;
}

tl::expected<std::unique_ptr<KeyboardSource>, std::string> open_keyboard_source() {
  DisplayHandle control(XOpenDisplay(nullptr));
  if (!control) return tl::unexpected(std::string("no X display is open"));
  int major = 0;
  int minor = 0;
  if (!XRecordQueryVersion(control.get(), &major, &minor)) {
    return tl::unexpected(std::string("the X server has no RECORD extension"));
  }
  DisplayHandle data(XOpenDisplay(DisplayString(control.get())));
  if (!data) return tl::unexpected(std::string("no second connection to the X display"));
  // Never mapped; it only names this connection for the record context.
  XSetWindowAttributes attributes{};
  const Window marker = XCreateWindow(control.get(), DefaultRootWindow(control.get()), 0, 0, 1, 1, 0, 0,
                                      InputOnly, CopyFromParent, 0, &attributes);
  XSync(control.get(), False);
  return std::make_unique<X11Keyboard>(std::move(control), std::move(data), marker);
}

}  // namespace tarvo::platform

#include "platform/desktop/input_xtest.hpp"
#include "platform/desktop/windows_x11.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>


#include <algorithm>
#include <climits>
#include <thread>

namespace tarvo::platform {
namespace {

Display* as_display(void* display) { return static_cast<Display*>(display); }

// X's pointer buttons for each of ours.
unsigned x_button(PointerButton button) {
  switch (button) {
    case PointerButton::kLeft: return 1;
    case PointerButton::kMiddle: return 2;
    case PointerButton::kRight: return 3;
    case PointerButton::kBack: return 8;
    case PointerButton::kForward: return 9;
  }
  return 1;
}

tl::expected<void, std::string> sent(int status, const char* what) {
  if (status == 0) return tl::unexpected(std::string("the X server refused the ") + what);
  return {};
}

bool key_in(const char keys[32], unsigned code) { return code < 256 && ((keys[code / 8] >> (code % 8)) & 1) != 0; }

}  // namespace

tl::expected<std::unique_ptr<XTestInput>, std::string> XTestInput::open() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return tl::unexpected(std::string("no X display can be opened"));
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
    XCloseDisplay(display);
    return tl::unexpected(std::string("the X server lacks XTest"));
  }
  // XTest events are not to be held back by another client's grab of the
  // server: input goes through as a device would send it.
  XTestGrabControl(display, True);
  return std::unique_ptr<XTestInput>(new XTestInput(display));
}

XTestInput::~XTestInput() { XCloseDisplay(as_display(display_)); }

tl::expected<void, std::string> XTestInput::move_pointer(std::int32_t x, std::int32_t y) {
  return sent(XTestFakeMotionEvent(as_display(display_), -1, x, y, CurrentTime), "pointer move");
}

tl::expected<void, std::string> XTestInput::button(PointerButton button, bool down) {
  const unsigned number = x_button(button);
  released_.buttons[number] = !down;
  return sent(XTestFakeButtonEvent(as_display(display_), number, down ? True : False, CurrentTime), "button event");
}

tl::expected<void, std::string> XTestInput::wheel_notch(bool vertical, int step) {
  const unsigned button = vertical ? (step > 0 ? 5u : 4u) : (step > 0 ? 7u : 6u);
  Display* display = as_display(display_);
  if (!XTestFakeButtonEvent(display, button, True, CurrentTime)) return sent(0, "wheel event");
  return sent(XTestFakeButtonEvent(display, button, False, CurrentTime), "wheel event");
}

tl::expected<void, std::string> XTestInput::key(unsigned keycode, bool down) {
  if (keycode < 8 || keycode > 255) return tl::unexpected(std::string("no such key code"));
  released_.keys[keycode] = !down;
  return sent(XTestFakeKeyEvent(as_display(display_), keycode, down ? True : False, CurrentTime), "key event");
}

bool XTestInput::key_repeats(unsigned keycode) {
  XKeyboardState state{};
  XGetKeyboardControl(as_display(display_), &state);
  return keycode < 256 && (state.auto_repeats[keycode / 8] & (1u << (keycode % 8))) != 0;
}

void XTestInput::set_key_repeats(unsigned keycode, bool repeats) {
  if (keycode < 8 || keycode > 255) return;
  XKeyboardControl control{};
  control.key = static_cast<int>(keycode);
  control.auto_repeat_mode = repeats ? AutoRepeatModeOn : AutoRepeatModeOff;
  XChangeKeyboardControl(as_display(display_), KBKey | KBAutoRepeatMode, &control);
}

void XTestInput::flush() { XFlush(as_display(display_)); }
void XTestInput::sync() { XSync(as_display(display_), False); }

bool XTestInput::pointer_grabbed_elsewhere() {
  Display* display = as_display(display_);
  const int grabbed =
      XGrabPointer(display, DefaultRootWindow(display), False, 0, GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
  if (grabbed == GrabSuccess) XUngrabPointer(display, CurrentTime);
  XSync(display, False);
  return grabbed == AlreadyGrabbed;
}

void XTestInput::send_marker(const std::string& marker) {
  int opcode = 0, event_base = 0, error_base = 0;
  // No extension has the name: the answer only says the request was read.
  (void)XQueryExtension(as_display(display_), marker.c_str(), &opcode, &event_base, &error_base);
}

unsigned XTestInput::keycode_for(std::uint32_t keysym) { return XKeysymToKeycode(as_display(display_), keysym); }

bool XTestInput::ping_and_wait(unsigned long window, std::chrono::milliseconds limit) {
  return ping_window_on(display_, window, limit);
}

tl::expected<PointerPlace, std::string> XTestInput::pointer_place() {
  Display* display = as_display(display_);
  Window window = DefaultRootWindow(display);
  PointerPlace place;
  // Each level's child that holds the pointer, down to the deepest.
  for (int depth = 0; depth < 64; ++depth) {
    Window root = 0, child = 0;
    int root_x = 0, root_y = 0, x = 0, y = 0;
    unsigned mask = 0;
    if (!XQueryPointer(display, window, &root, &child, &root_x, &root_y, &x, &y, &mask)) {
      return tl::unexpected(std::string("the pointer is on another screen"));
    }
    if (depth == 0) {
      place.x = root_x;
      place.y = root_y;
    }
    if (child == 0) break;
    place.chain.push_back(child);
    window = child;
  }
  return place;
}

VirtualScreen XTestInput::virtual_screen() {
  Display* display = as_display(display_);
  const Window root = DefaultRootWindow(display);
  VirtualScreen screen{0, 0, DisplayWidth(display, DefaultScreen(display)),
                       DisplayHeight(display, DefaultScreen(display))};
  int event_base = 0, error_base = 0;
  if (!XRRQueryExtension(display, &event_base, &error_base)) return screen;
  int count = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(display, root, True, &count);
  if (monitors == nullptr || count <= 0) {
    if (monitors != nullptr) XRRFreeMonitors(monitors);
    return screen;
  }
  long left = LONG_MAX, top = LONG_MAX, right = LONG_MIN, bottom = LONG_MIN;
  for (int i = 0; i < count; ++i) {
    left = std::min<long>(left, monitors[i].x);
    top = std::min<long>(top, monitors[i].y);
    right = std::max<long>(right, long{monitors[i].x} + monitors[i].width);
    bottom = std::max<long>(bottom, long{monitors[i].y} + monitors[i].height);
  }
  XRRFreeMonitors(monitors);
  return {static_cast<std::int32_t>(left), static_cast<std::int32_t>(top), static_cast<std::int32_t>(right - left),
          static_cast<std::int32_t>(bottom - top)};
}

std::array<bool, 256> XTestInput::keys_down() {
  char keys[32] = {};
  XQueryKeymap(as_display(display_), keys);
  std::array<bool, 256> down{};
  for (unsigned code = 0; code < 256; ++code) down[code] = key_in(keys, code);
  return down;
}

HeldInput XTestInput::core_modifiers_and_buttons_held() {
  Display* display = as_display(display_);
  HeldInput held;
  char keys[32] = {};
  XQueryKeymap(display, keys);
  // Shift, Control, Alt and the two Super keys, in that order.
  for (KeySym symbol : {XK_Shift_L, XK_Shift_R, XK_Control_L, XK_Control_R, XK_Alt_L, XK_Alt_R, XK_Super_L, XK_Super_R}) {
    const KeyCode code = XKeysymToKeycode(display, symbol);
    if (code == 0) continue;
    held.keys[code] = key_in(keys, code);
    if (!held.keys[code]) released_.keys[code] = false;
  }
  auto add_button = [&](unsigned button, bool down) {
    held.buttons[button] = down;
    if (!down) released_.buttons[button] = false;
  };
  // The core pointer's buttons: XInput 2 knows buttons 8 and 9 too.
  int opcode = 0, event = 0, error = 0;
  if (XQueryExtension(display, "XInputExtension", &opcode, &event, &error)) {
    int pointer = 0;
    if (XIGetClientPointer(display, None, &pointer)) {
      Window root = 0, child = 0;
      double root_x = 0, root_y = 0, x = 0, y = 0;
      XIButtonState buttons{};
      XIModifierState modifiers{};
      XIGroupState group{};
      if (XIQueryPointer(display, pointer, DefaultRootWindow(display), &root, &child, &root_x, &root_y, &x, &y,
                         &buttons, &modifiers, &group)) {
        for (unsigned button : {1u, 3u, 2u, 8u, 9u}) {
          add_button(button, static_cast<int>(button) < buttons.mask_len * 8 && XIMaskIsSet(buttons.mask, button));
        }
        XFree(buttons.mask);
        return held;
      }
    }
  }
  Window root = 0, child = 0;
  int root_x = 0, root_y = 0, x = 0, y = 0;
  unsigned mask = 0;
  XQueryPointer(display, DefaultRootWindow(display), &root, &child, &root_x, &root_y, &x, &y, &mask);
  add_button(1, (mask & Button1Mask) != 0);
  add_button(3, (mask & Button3Mask) != 0);
  add_button(2, (mask & Button2Mask) != 0);
  return held;
}

bool XTestInput::released_here(const HeldInput& held) const {
  for (std::size_t code = 0; code < held.keys.size(); ++code) {
    if (held.keys[code] && !released_.keys[code]) return false;
  }
  for (std::size_t button = 0; button < held.buttons.size(); ++button) {
    if (held.buttons[button] && !released_.buttons[button]) return false;
  }
  return true;
}

HeldInput XTestInput::wait_for_own_releases(std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + limit;
  sync();
  HeldInput held = core_modifiers_and_buttons_held();
  while (held.any() && released_here(held) && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    held = core_modifiers_and_buttons_held();
  }
  return held;
}

HeldModifiers XTestInput::modifiers_held_anywhere() {
  Display* display = as_display(display_);
  HeldModifiers held;
  auto add = [&](unsigned mods) {
    held.shift = held.shift || (mods & ShiftMask) != 0;
    held.control = held.control || (mods & ControlMask) != 0;
    held.alt = held.alt || (mods & Mod1Mask) != 0;
    held.super = held.super || (mods & Mod4Mask) != 0;
  };
  XkbStateRec core{};
  if (XkbGetState(display, XkbUseCoreKbd, &core) == Success) add(core.base_mods);
  int opcode = 0, event = 0, error = 0;
  if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error)) return held;
  int count = 0;
  XIDeviceInfo* devices = XIQueryDevice(display, XIAllMasterDevices, &count);
  for (int i = 0; i < count; ++i) {
    if (devices[i].use != XIMasterKeyboard) continue;
    XkbStateRec state{};
    if (XkbGetState(display, static_cast<unsigned>(devices[i].deviceid), &state) == Success) add(state.base_mods);
  }
  if (devices != nullptr) XIFreeDeviceInfo(devices);
  return held;
}

}  // namespace tarvo::platform

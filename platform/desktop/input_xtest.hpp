#pragma once

// Synthetic pointer and keyboard input through XTest on the core XTEST
// devices (the devices the input guardian counts as the service's own), and
// the facts the input checks read back from the server: where the pointer
// is and which windows lie under it, the virtual screen (RandR), and which
// keys and buttons are held. One connection, used by one thread at a time.

#include <tl/expected.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tarvo::platform {

enum class PointerButton { kLeft, kRight, kMiddle, kBack, kForward };

// The pointer and the windows under it, outermost first: the root's child
// (the window manager's frame), then each child that holds the pointer,
// down to the deepest one.
struct PointerPlace {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::vector<unsigned long> chain;

  unsigned long hit() const { return chain.empty() ? 0 : chain.back(); }
  bool operator==(const PointerPlace&) const = default;
};

// The bounding box of every monitor RandR reports, else the root window.
struct VirtualScreen {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// What is held down now: modifier keys by name and pointer buttons, over
// every master device of the server.
struct HeldModifiers {
  bool shift = false;
  bool control = false;
  bool alt = false;
  bool super = false;
};

// Down flags by X key code, and for the pointer buttons 1 to 9.
struct HeldInput {
  std::array<bool, 256> keys{};
  std::array<bool, 10> buttons{};

  bool any() const {
    for (bool down : keys) {
      if (down) return true;
    }
    for (bool down : buttons) {
      if (down) return true;
    }
    return false;
  }
};

class XTestInput {
 public:
  // Fails when no display opens or the server lacks XTest.
  static tl::expected<std::unique_ptr<XTestInput>, std::string> open();
  ~XTestInput();
  XTestInput(const XTestInput&) = delete;
  XTestInput& operator=(const XTestInput&) = delete;

  void* display() const { return display_; }  // Display*

  tl::expected<void, std::string> move_pointer(std::int32_t x, std::int32_t y);
  tl::expected<void, std::string> button(PointerButton button, bool down);
  // One wheel notch: buttons 4/5 on the vertical axis, 6/7 on the horizontal;
  // a positive step scrolls down or right.
  tl::expected<void, std::string> wheel_notch(bool vertical, int step);
  tl::expected<void, std::string> key(unsigned keycode, bool down);
  // Sends what is queued; sync() also waits until the server processed it.
  void flush();
  void sync();
  // A QueryExtension request named `marker`, answered before this returns:
  // a sign, in the server's own order, for an X RECORD reader such as the
  // input guardian, which takes this connection's input for the service's.
  void send_marker(const std::string& marker);

  // Whether the server repeats the key while it is held down, and setting
  // that: a synthetic hold turns repeat off for its keys, then back.
  bool key_repeats(unsigned keycode);
  void set_key_repeats(unsigned keycode, bool repeats);

  // The key code the core keymap gives a key symbol first; 0 for none.
  unsigned keycode_for(std::uint32_t keysym);

  // Asks the window's client to answer a _NET_WM_PING and waits for the
  // answer at most `limit`: the client has then handled every event that
  // reached it before. False when it does not take pings or did not answer.
  bool ping_and_wait(unsigned long window, std::chrono::milliseconds limit);

  tl::expected<PointerPlace, std::string> pointer_place();
  // Whether another client holds the pointer grabbed, as a program does
  // while it drags or shows a menu: X11 cannot name the window that holds a
  // grab, only refuse a grab of its own (AlreadyGrabbed).
  bool pointer_grabbed_elsewhere();
  VirtualScreen virtual_screen();

  // XQueryKeymap of the core keyboard.
  std::array<bool, 256> keys_down();
  // The core keyboard's modifier keys and the core pointer's buttons 1, 2,
  // 3, 8 and 9 (left, middle, right, back, forward), in the order the
  // checks name them.
  HeldInput core_modifiers_and_buttons_held();
  // Whether every key and button in `held` is one this connection released
  // and the server has not shown up since: the server takes XTest events
  // into its input queue and handles them after XSync has returned, so a
  // release of ours may still show as held for a short while.
  bool released_here(const HeldInput& held) const;
  // Waits until nothing is held, at most `limit`, while what is held is
  // only this connection's releases still on their way; then what is held.
  HeldInput wait_for_own_releases(std::chrono::milliseconds limit);
  // Modifiers held on any master keyboard of the server.
  HeldModifiers modifiers_held_anywhere();

 private:
  explicit XTestInput(void* display) : display_(display) {}
  void* display_;
  // Released here and not seen up since.
  HeldInput released_;
};

}  // namespace tarvo::platform

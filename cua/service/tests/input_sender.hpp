#pragma once

// Input sent the way it arrives, for tests of what counts as the user's:
// through XTest on the core XTEST devices from a connection that sent the
// guardian's marker (the service's own path), and through the XTEST keyboard
// of a second master device, which stands for a keyboard of the user.

#include <cstring>
#include <string>

// Last: Xlib's macros (None, Bool, Status) would break headers included
// after them.
#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

namespace tarvo::cua::service {

// A connection of the test's own, with a second master device whose XTEST
// keyboard plays the user's keyboard.
class InputSender {
 public:
  InputSender() : display_(XOpenDisplay(nullptr)) {
    XIAddMasterInfo add{};
    add.type = XIAddMaster;
    add.name = const_cast<char*>("user");
    add.send_core = True;
    add.enable = True;
    XIChangeHierarchy(display_, reinterpret_cast<XIAnyHierarchyChangeInfo*>(&add), 1);
    XSync(display_, False);
    int count = 0;
    XDeviceInfo* devices = XListInputDevices(display_, &count);
    for (int i = 0; i < count; ++i) {
      if (std::strcmp(devices[i].name, "user XTEST keyboard") == 0) {
        user_keyboard_.device_id = devices[i].id;
        ready_ = true;
      }
    }
    XFreeDeviceList(devices);
  }
  ~InputSender() { XCloseDisplay(display_); }

  bool ready() const { return ready_; }

  unsigned keycode(const char* name) { return XKeysymToKeycode(display_, XStringToKeysym(name)); }

  // Makes this connection the service's for the guardian whose markers
  // start with `marker`.
  void mark_as_service(const std::string& marker) {
    int opcode = 0, event = 0, error = 0;
    XQueryExtension(display_, marker.c_str(), &opcode, &event, &error);
  }

  void service_key(unsigned code, bool down) {
    XTestFakeKeyEvent(display_, code, down, CurrentTime);
    XSync(display_, False);
  }
  void user_key(unsigned code, bool down) {
    XTestFakeDeviceKeyEvent(display_, &user_keyboard_, code, down, nullptr, 0, CurrentTime);
    XSync(display_, False);
  }
  bool key_down(unsigned code) {
    char keys[32] = {};
    XQueryKeymap(display_, keys);
    return (keys[code / 8] >> (code % 8)) & 1;
  }

 private:
  Display* display_;
  // XTest needs only the id of the device it sends through.
  XDevice user_keyboard_{};
  bool ready_ = false;
};

}  // namespace tarvo::cua::service

#pragma once

// Every keyboard and pointer event the X server processes, as X RECORD
// reports it, told apart by the device and the X client that sent it. An X
// client is the service's own once it has sent a marker: a QueryExtension
// request whose name starts with the marker prefix this record was opened
// with. RECORD reports each client's requests, and the events an XTest
// request makes, in the order the server handles them, so the core XTEST
// events that follow a client's XTest request are that client's, and a
// client counts as the service's from its marker until it disconnects. Any
// other slave (a real keyboard or mouse, another master's XTEST device),
// and XTest input of any client that sent no marker (xdotool, a VNC server,
// an on-screen keyboard), is the user.
//
// A marker with a number after the prefix (":<n>") is also reported in its
// place among the events: every event the server handled before it has been
// reported by then.
// Also the keys and buttons held right now, and their release through XTest.

#include "platform/desktop/input_xtest.hpp"

#include <tl/expected.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tarvo::platform {

struct RecordedInput {
  enum class Kind { kKeyDown, kKeyUp, kButtonDown, kButtonUp, kMotion, kMarker };
  Kind kind = Kind::kMotion;
  std::uint8_t code = 0;  // X key code or pointer button
  bool injected = false;  // the service's own XTest input
  std::uint64_t marker = 0;  // the number of a kMarker
};

class InputRecord {
 public:
  // Fails with a text when no display opens or the server lacks RECORD,
  // XInput or XTest. `marker_prefix` names the service's markers; it must
  // not be empty.
  static tl::expected<std::unique_ptr<InputRecord>, std::string> open(std::string marker_prefix);
  ~InputRecord();

  // Reports every device event until stop(); runs on the calling thread.
  // `on_started` is called once, when the server has begun recording: an
  // event after that call is never missed.
  tl::expected<void, std::string> run(const std::function<void(const RecordedInput&)>& on_event,
                                      const std::function<void()>& on_started = {});
  // Ends run(); safe from any thread.
  void stop();

  // What the keyboard and pointer hold now.
  HeldInput held_now();
  // Key and button releases through the core XTEST devices.
  void release(const HeldInput& release);

 private:
  struct State;
  explicit InputRecord(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace tarvo::platform

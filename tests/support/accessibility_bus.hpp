#pragma once

// A private accessibility bus for tests that read other programs' UI trees:
// a session bus of its own (dbus-daemon --session) and the accessibility
// bus launcher on it (at-spi-bus-launcher --launch-immediately), whose bus
// the toolkit's bridge and the reader then share. Everything it started is
// gone when the object goes: each program runs in a process group of its
// own that is killed and waited for, and dies with the test process too.

#include <tl/expected.hpp>

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace tarvo::testing {

class AccessibilityBus {
 public:
  static tl::expected<AccessibilityBus, std::string> start();

  AccessibilityBus(AccessibilityBus&& other) noexcept;
  AccessibilityBus& operator=(AccessibilityBus&&) = delete;
  AccessibilityBus(const AccessibilityBus&) = delete;
  AccessibilityBus& operator=(const AccessibilityBus&) = delete;
  ~AccessibilityBus();

  const std::string& session_address() const { return session_address_; }
  const std::string& accessibility_address() const { return accessibility_address_; }

  // DBUS_SESSION_BUS_ADDRESS and AT_SPI_BUS_ADDRESS for a child's
  // environment (environment_with() takes them as they are).
  std::vector<std::pair<std::string, std::string>> environment() const;

 private:
  AccessibilityBus() = default;
  void stop();

  pid_t session_group_ = -1;
  pid_t launcher_group_ = -1;
  std::string session_address_;
  std::string accessibility_address_;
};

}  // namespace tarvo::testing

#pragma once

// A private accessibility bus for tests that read other programs' UI trees:
// a session bus of its own (dbus-daemon --session) and the accessibility
// bus launcher on it (at-spi-bus-launcher --launch-immediately), whose bus
// the toolkit's bridge and the reader then share. Everything it started is
// gone when the object goes: each program runs in a process group of its
// own that is killed and waited for, and dies with the test process too.
// The buses and every program started with environment() keep their files
// (sockets, caches, settings) in a home folder of the bus's own, never in
// the home of the user running the tests.

#include <tl/expected.hpp>

#include "tests/support/temp_dir.hpp"

#include <sys/types.h>

#include <memory>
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
  // environment, with HOME, XDG_CACHE_HOME, XDG_CONFIG_HOME and
  // XDG_RUNTIME_DIR in the bus's own home (environment_with() takes them as
  // they are).
  std::vector<std::pair<std::string, std::string>> environment() const;

 private:
  AccessibilityBus() = default;
  void stop();

  std::vector<std::pair<std::string, std::string>> home_environment() const;

  std::unique_ptr<TempDir> home_;
  pid_t session_group_ = -1;
  pid_t launcher_group_ = -1;
  std::string session_address_;
  std::string accessibility_address_;
};

}  // namespace tarvo::testing

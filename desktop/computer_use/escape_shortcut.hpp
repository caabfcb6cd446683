#pragma once

// Bare Escape as a system-wide shortcut while a chat turn runs computer use:
// its presses reach the program's one shortcut handler, which stops the
// running turn. The stop button stays the other way, and the only one when
// another program holds the key.

#include "platform/shell/shell.hpp"

#include <string_view>
#include <utility>

namespace tarvo::desktop {

inline constexpr std::string_view kEscapeUnavailable = "CUA Escape shortcut unavailable; stop button remains available";

// Escape with no modifier.
platform::Shortcut escape_shortcut();

// Holds the registration; releasing it gives the key back.
class EscapeRegistration {
 public:
  EscapeRegistration(platform::Shell& shell, bool registered) : shell_(&shell), registered_(registered) {}
  EscapeRegistration(EscapeRegistration&& other) noexcept
      : shell_(other.shell_), registered_(std::exchange(other.registered_, false)) {}
  EscapeRegistration& operator=(EscapeRegistration&& other) noexcept;
  EscapeRegistration(const EscapeRegistration&) = delete;
  EscapeRegistration& operator=(const EscapeRegistration&) = delete;
  // Unregisters the key when this registration holds it; the outcome is
  // ignored.
  ~EscapeRegistration() { release(); }

  bool registered() const { return registered_; }

 private:
  void release();

  platform::Shell* shell_;
  bool registered_;
};

// Never fails: a refusal (another program holds the key, the event loop has
// ended) is logged as a warning with its text and gives a registration that
// holds nothing.
EscapeRegistration register_escape_shortcut(platform::Shell& shell);

}  // namespace tarvo::desktop

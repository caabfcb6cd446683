#include "desktop/computer_use/escape_shortcut.hpp"

#include "common/logging/logging.hpp"
#include "desktop/startup/log_target.hpp"

namespace tarvo::desktop {

platform::Shortcut escape_shortcut() { return platform::Shortcut{.modifiers = 0, .key = "Escape"}; }

EscapeRegistration& EscapeRegistration::operator=(EscapeRegistration&& other) noexcept {
  if (this != &other) {
    release();
    shell_ = other.shell_;
    registered_ = std::exchange(other.registered_, false);
  }
  return *this;
}

void EscapeRegistration::release() {
  if (!std::exchange(registered_, false)) return;
  (void)shell_->unregister_shortcut(escape_shortcut());
}

EscapeRegistration register_escape_shortcut(platform::Shell& shell) {
  auto registered = shell.register_shortcut(escape_shortcut());
  if (!registered) {
    common::logger(kLogTarget)->warn("{} error={}", kEscapeUnavailable, registered.error());
    return EscapeRegistration(shell, false);
  }
  return EscapeRegistration(shell, true);
}

}  // namespace tarvo::desktop

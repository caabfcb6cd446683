#pragma once

// SIGTERM, SIGINT and SIGHUP (the terminal or the session going away) end
// the desktop program the way the tray's quit item does: the event loop is
// asked to end with code 0, and the process exits once it has. Nothing is lost on the way out, since every write to the
// store is a committed transaction.

#include "platform/shell/shell.hpp"

#include <tl/expected.hpp>

#include <string>

namespace tarvo::desktop {

// Installs the handlers and starts the thread that hands the request to
// `shell`, which must outlive the process. Once only.
tl::expected<void, std::string> quit_on_termination_signals(platform::Shell& shell);

}  // namespace tarvo::desktop

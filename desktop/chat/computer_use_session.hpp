#pragma once

// The state of one chat turn's computer-use session, shared by the turn's
// computer-use host, the chat controller, turn preparation and the browser
// activity observer. Lock order: this state before the process-wide
// computer-use lifecycle record.

#include "common/concurrency/poison_mutex.hpp"
#include "platform/shell/shell.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tarvo::desktop {

struct ComputerUseSessionState {
  // Set once, when the controller ends the session's user interface; the
  // host refuses further work afterwards.
  bool ended = false;
  // Set by the host when computer use begins in this turn.
  bool active = false;
  // The reason the host left for the session's end.
  std::optional<std::string> final_reason;
  // Token of an activity panel the host or the browser observer showed.
  std::optional<std::uint64_t> panel_token;
  // The global Escape shortcut registered to stop computer use.
  std::optional<platform::Shortcut> escape_shortcut;
};

using SharedComputerUseSessionState = std::shared_ptr<common::PoisonMutex<ComputerUseSessionState>>;

inline SharedComputerUseSessionState make_computer_use_session_state() {
  return std::make_shared<common::PoisonMutex<ComputerUseSessionState>>();
}

}  // namespace tarvo::desktop

#pragma once

// The state of one chat turn's computer-use session, shared by the turn's
// computer-use host, the chat controller, turn preparation and the browser
// activity observer. Lock order: this state before the process-wide
// computer-use lifecycle record.

#include "common/concurrency/poison_mutex.hpp"
#include "desktop/computer_use/escape_shortcut.hpp"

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
  // The cause the turn's failure named (see the chat's "turn_failed"), for
  // the panel to word the end as the chat does.
  std::optional<std::string> failure_cause;
  // Token of an activity panel the host or the browser observer showed.
  std::optional<std::uint64_t> panel_token;
  // The global Escape shortcut registered to stop computer use; dropping it
  // gives the key back.
  std::optional<EscapeRegistration> escape;
  // The turn holds the process's active computer-use slot.
  bool owns_slot = false;
};

using SharedComputerUseSessionState = std::shared_ptr<common::PoisonMutex<ComputerUseSessionState>>;

inline SharedComputerUseSessionState make_computer_use_session_state() {
  return std::make_shared<common::PoisonMutex<ComputerUseSessionState>>();
}

}  // namespace tarvo::desktop

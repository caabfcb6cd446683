/*
 * Cancels a run that is still active when the guard is destroyed, then closes the turn's interface
 * with the state lock already released.
 */
#include "desktop/computer_use/cua_turn_guard.hpp"

namespace tarvo::desktop {

CuaTurnGuard::~CuaTurnGuard() {
  if (session_.state) {
    auto state = session_.state->lock();
    if (state && (*state)->active && !(*state)->ended) assistant::chat_cancellation_request(session_.cancellation);
  }
  end_computer_use_session_ui(session_, true, kChatEndedBeforeFinalized);
}

}  // namespace tarvo::desktop

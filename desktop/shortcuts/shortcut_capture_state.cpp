/*
 * Keeps the process-wide pending capture and a separate session slot per thread, and reports to
 * the requesting window that recording has begun.
 */
#include "desktop/shortcuts/shortcut_capture_state.hpp"

#include "desktop/windows/events.hpp"

#include <nlohmann/json.hpp>

namespace tarvo::desktop {

common::PoisonMutex<ShortcutCaptureState>& shortcut_capture_state() {
  static common::PoisonMutex<ShortcutCaptureState> state;
  return state;
}

void release_pending_capture(common::PoisonMutex<ShortcutCaptureState>& state, const CaptureOwner& owner) {
  // The lock is held across the comparison and the reset, so no other session can take the slot in
  // between.
  auto guard = state.lock();
  if (!guard) return;
  auto& pending = (*guard)->pending_capture;
  if (pending && pending->owner_token == owner) pending.reset();
}

std::optional<CaptureSessionState>& capture_thread_state() {
  thread_local std::optional<CaptureSessionState> state;
  return state;
}

void reset_capture_thread_state() {
  // Moved out first so the old state is dropped after the slot is empty.
  auto old = std::move(capture_thread_state());
  // Moving from an optional leaves it engaged, so the slot still has to be reset.
  capture_thread_state().reset();
}

tl::expected<void, std::string> emit_shortcut_capture_ready(const CaptureSessionState& session) {
  // A default-made session has no shell; this comes back as an error rather than a null
  // dereference.
  if (session.shell == nullptr) return tl::unexpected(std::string("no shell to notify"));
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  payload["captureId"] = session.capture_id;
  auto emitted = session.shell->emit_to(session.window_label, kShortcutCaptureReadyEvent, payload);
  if (!emitted) return tl::unexpected(emitted.error());
  return {};
}

}  // namespace tarvo::desktop

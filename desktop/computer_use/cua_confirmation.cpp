/*
 * Carries the user's answer from the front end to a waiting turn through shared, locked slots. An
 * answer is checked against the active turn, then against the pending request, and stored there;
 * the counter is raised once both locks are released, so the woken waiter can read the slot at
 * once. Cancelling uses the same wake-up but stores no decision.
 */
#include "desktop/computer_use/cua_confirmation.hpp"

namespace tarvo::desktop {

std::uint32_t ConfirmationWakeCounter::value() const {
  std::lock_guard lock(mutex_);
  return value_;
}

void ConfirmationWakeCounter::notify_all() {
  {
    // The value changes under the mutex, so a waiter cannot test it, miss the increment and then
    // sleep through the notification.
    std::lock_guard lock(mutex_);
    ++value_;
  }
  changed_.notify_all();
}

bool ConfirmationWakeCounter::wait_changed(std::uint32_t seen, std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock lock(mutex_);
  // Testing for inequality survives wrapping: with 4294967295 seen, the next value 0 still counts
  // as a change. A value that has already moved returns at once without sleeping.
  return changed_.wait_until(lock, deadline, [&] { return value_ != seen; });
}

ComputerUseSlots& computer_use_slots() {
  static ComputerUseSlots slots;
  return slots;
}

tl::expected<void, std::string> computer_use_confirm(ComputerUseSlots& slots, bool approve,
                                                     const std::optional<std::string>& persist,
                                                     std::uint64_t request_id) {
  {
    // This lock is held until the decision is stored, so the turn cannot be marked as finished
    // between the check and the write.
    auto turn = slots.active_turn.lock();
    if (!turn) return tl::unexpected(turn.error().message());
    if (!(*turn)->registered || !(*turn)->running || !(*turn)->cancellation || (*turn)->cancellation->is_cancelled())
      return tl::unexpected(std::string(kNoConfirmationActive));
    auto pending = slots.pending_confirmation.lock();
    if (!pending) return tl::unexpected(pending.error().message());
    // Denial is tested first: approve=false with persist "always" is still a denial, and
    // approve=true with "Always" approves once, because the match is exact.
    const auto decision = !approve                          ? ConfirmationDecision::denied
                          : persist && *persist == "always" ? ConfirmationDecision::approved_always
                                                            : ConfirmationDecision::approved;
    auto& request = **pending;
    // An answer to request 4 is refused once request 5 is pending, and a second answer to the same
    // request is refused because its decision is no longer none.
    if (!request.pending || request.request_id != request_id || request.decision != ConfirmationDecision::none)
      return tl::unexpected(std::string(kConfirmationNotPending));
    request.decision = decision;
    // A denial stops the whole turn, not only this step.
    if (decision == ConfirmationDecision::denied) chat_cancellation_request(*(*turn)->cancellation);
  }
  slots.wake.notify_all();
  return {};
}

void cancel_active_chat(ComputerUseSlots& slots, std::source_location where) {
  {
    auto turn = slots.active_turn.lock();
    if (turn && (*turn)->registered && (*turn)->running && (*turn)->cancellation)
      chat_cancellation_request(*(*turn)->cancellation, where);
  }
  // Also with nothing running: an agent waiting for a decision must wake and
  // see the cancellation.
  slots.wake.notify_all();
}

void reset_computer_use_confirmation(ComputerUseSlots& slots) {
  // Each lock ends with its own if block. The two are never held together, so taking them in the
  // reverse of the usual order cannot deadlock.
  if (auto pending = slots.pending_confirmation.lock()) {
    (*pending)->pending = false;
    (*pending)->decision = ConfirmationDecision::none;
  }
  if (auto turn = slots.active_turn.lock()) {
    (*turn)->registered = false;
    (*turn)->running = false;
  }
}

}  // namespace tarvo::desktop

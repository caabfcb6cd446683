#pragma once

// Where a running computer-use turn and the front end meet: the active-turn
// slot holds the cancellation token of the turn that runs computer use, the
// pending-confirmation slot the one request waiting for the user, and the
// wake counter lets a turn that waits for a decision sleep without holding
// either lock.
//
// Lock order: the active-turn slot, then the pending-confirmation slot; both
// are released before the wake counter is notified.

#include "assistant/turn/chat_cancellation.hpp"
#include "common/concurrency/poison_mutex.hpp"

#include <tl/expected.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

namespace tarvo::desktop {

struct ActiveTurnSlot {
  // The turn that last took the slot; replaced, not cleared, by the next.
  std::optional<assistant::ChatCancellation> cancellation;
  // A computer-use turn holds the slot.
  bool registered = false;
  // That turn still runs, so it can be confirmed or cancelled.
  bool running = false;
};

enum class ConfirmationDecision : std::uint8_t {
  denied = 0,
  approved = 1,
  approved_always = 2,  // the user chose "always"
  none = 255,
};

struct PendingConfirmationSlot {
  bool pending = false;
  std::uint64_t request_id = 0;
  ConfirmationDecision decision = ConfirmationDecision::none;
  // The last id handed out; ids are never reused within the process, so
  // neither a reset nor a new run sets it back.
  std::uint64_t last_request_id = 0;
};

// A counter that each notification raises by one (wrapping), waking every
// waiter; a waiter notes the value, then waits for it to change.
class ConfirmationWakeCounter {
 public:
  std::uint32_t value() const;
  void notify_all();
  // True when the counter moved away from `seen` before the deadline.
  bool wait_changed(std::uint32_t seen, std::chrono::steady_clock::time_point deadline) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::uint32_t value_ = 0;
};

struct ComputerUseSlots {
  common::PoisonMutex<ActiveTurnSlot> active_turn;
  common::PoisonMutex<PendingConfirmationSlot> pending_confirmation;
  ConfirmationWakeCounter wake;
};

// The slots of the process.
ComputerUseSlots& computer_use_slots();

inline constexpr std::string_view kNoConfirmationActive = "No Computer Use confirmation is active";
inline constexpr std::string_view kConfirmationNotPending = "This Computer Use confirmation is no longer pending";

// The front end's answer to request `request_id`: deny when `approve` is
// false, approve always when `persist` is exactly "always", approve once
// otherwise. A denial also cancels the turn. Only a running, uncancelled turn
// with that request still undecided takes an answer.
tl::expected<void, std::string> computer_use_confirm(ComputerUseSlots& slots, bool approve,
                                                     const std::optional<std::string>& persist,
                                                     std::uint64_t request_id);

// Stops the turn that runs computer use, if any, and wakes every waiter of
// the wake counter in any case. Never fails.
void cancel_active_chat(ComputerUseSlots& slots = computer_use_slots(),
                        std::source_location where = std::source_location::current());

// Empties both slots at the end of a computer-use run; the turn's token is
// kept and nobody is woken. A poisoned slot is left as it is.
void reset_computer_use_confirmation(ComputerUseSlots& slots = computer_use_slots());

}  // namespace tarvo::desktop

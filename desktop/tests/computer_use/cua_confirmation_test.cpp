/*
 * Drives the shared computer-use slots the way a turn and the front end do and reads back what
 * changed. A helper fills the turn and confirmation slots as if a turn were waiting, then a test
 * answers, resets or cancels and checks the decision, the cancellation token and the wake counter.
 * An answer is taken only for a live turn whose pending request has the same id and no decision
 * yet. Each test owns its slots, so no state passes between them.
 */
#include "desktop/computer_use/cua_confirmation.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace tarvo::desktop {
namespace {

using namespace std::chrono_literals;
using Decision = ConfirmationDecision;

// Throws while the guard is alive, so the guard is destroyed during unwinding, and that is what
// poisons the mutex. The lock is free again afterwards, but lock() reports an error until
// clear_poison() is called.
template <class T>
void poison(common::PoisonMutex<T>& mutex) {
  try {
    auto guard = mutex.lock();
    throw 1;
  } catch (int) {
  }
}

// A computer-use turn that holds the slots and waits for request `id`, as
// the agent leaves them.
assistant::ChatCancellation start_turn_waiting_for(ComputerUseSlots& slots, std::uint64_t id) {
  // The slot and the caller hold copies of this token, and the tests cancel through one and look
  // at the other.
  auto token = assistant::ChatCancellation();
  **slots.active_turn.lock() = ActiveTurnSlot{.cancellation = token, .registered = true, .running = true};
  **slots.pending_confirmation.lock() = PendingConfirmationSlot{.pending = true, .request_id = id};
  return token;
}

Decision decision(ComputerUseSlots& slots) { return (*slots.pending_confirmation.lock())->decision; }

TEST(ComputerUseConfirm, StoresTheAnswerOnceAndDenialStopsTheTurn) {
  struct Case {
    bool approve;
    std::optional<std::string> persist;
    Decision expected;
  };
  // Only an approval with the exact word "always" becomes lasting. "Always" and "once" count as a
  // single approval, and a denial ignores the word.
  const Case cases[] = {
      {true, "always", Decision::approved_always}, {true, "Always", Decision::approved},
      {true, std::nullopt, Decision::approved},    {true, "once", Decision::approved},
      {false, "always", Decision::denied},         {false, std::nullopt, Decision::denied},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.approve << " " << c.persist.value_or("(none)"));
    // New slots for each case, because a request that has its decision refuses another answer.
    ComputerUseSlots slots;
    auto turn = start_turn_waiting_for(slots, 7);
    const auto woken = slots.wake.value();
    ASSERT_TRUE(computer_use_confirm(slots, c.approve, c.persist, 7));
    EXPECT_EQ(decision(slots), c.expected);
    EXPECT_EQ(turn.is_cancelled(), c.expected == Decision::denied);
    EXPECT_NE(slots.wake.value(), woken);
  }
}

TEST(ComputerUseConfirm, RefusesAnswersThatHaveNothingToAnswer) {
  ComputerUseSlots slots;
  EXPECT_EQ(computer_use_confirm(slots, true, std::nullopt, 1).error(), kNoConfirmationActive);

  auto turn = start_turn_waiting_for(slots, 3);
  EXPECT_EQ(computer_use_confirm(slots, true, std::nullopt, 4).error(), kConfirmationNotPending);
  EXPECT_EQ(computer_use_confirm(slots, true, std::nullopt, 0).error(), kConfirmationNotPending);
  EXPECT_EQ(decision(slots), Decision::none) << "a wrong id leaves the request as it was";
  ASSERT_TRUE(computer_use_confirm(slots, true, std::nullopt, 3));
  // The id still matches, but the decision is already set. The late denial must neither replace
  // the approval nor cancel the turn.
  EXPECT_EQ(computer_use_confirm(slots, false, std::nullopt, 3).error(), kConfirmationNotPending);
  EXPECT_EQ(decision(slots), Decision::approved);
  EXPECT_FALSE(turn.is_cancelled());

  (*slots.pending_confirmation.lock())->decision = Decision::none;
  // Request 3 is pending and undecided again, so the cancelled token is the one thing left that
  // can refuse the answer.
  chat_cancellation_request(turn);
  EXPECT_EQ(computer_use_confirm(slots, true, std::nullopt, 3).error(), kNoConfirmationActive);
}

TEST(ComputerUseConfirm, ReportsPoisonedSlots) {
  ComputerUseSlots slots;
  start_turn_waiting_for(slots, 1);
  poison(slots.pending_confirmation);
  EXPECT_EQ(computer_use_confirm(slots, true, std::nullopt, 1).error(), common::kPoisonedLockMessage);
  poison(slots.active_turn);
  EXPECT_EQ(computer_use_confirm(slots, true, std::nullopt, 1).error(), common::kPoisonedLockMessage);
}

TEST(ComputerUseReset, EmptiesBothSlotsWithoutWakingAnyone) {
  ComputerUseSlots slots;
  auto turn = start_turn_waiting_for(slots, 9);
  const auto woken = slots.wake.value();
  reset_computer_use_confirmation(slots);

  EXPECT_EQ(slots.wake.value(), woken);
  const auto pending = **slots.pending_confirmation.lock();
  EXPECT_FALSE(pending.pending);
  EXPECT_EQ(pending.decision, Decision::none);
  const auto active = **slots.active_turn.lock();
  EXPECT_FALSE(active.registered || active.running);
  EXPECT_EQ(active.cancellation, turn) << "the token stays until a new turn replaces it";
  EXPECT_EQ(computer_use_confirm(slots, true, std::nullopt, 9).error(), kNoConfirmationActive);
}

TEST(ComputerUseReset, LeavesAPoisonedSlotAloneAndStillResetsTheOther) {
  ComputerUseSlots slots;
  start_turn_waiting_for(slots, 2);
  poison(slots.pending_confirmation);
  reset_computer_use_confirmation(slots);
  EXPECT_FALSE((*slots.active_turn.lock())->registered);
  // The slot can be read again only once the poison is cleared. Its request is still pending,
  // which shows that the reset did not touch it.
  slots.pending_confirmation.clear_poison();
  EXPECT_TRUE((*slots.pending_confirmation.lock())->pending);
}

TEST(CancelActiveChat, StopsTheRunningTurnAndAlwaysWakesWaiters) {
  ComputerUseSlots slots;
  auto seen = slots.wake.value();
  cancel_active_chat(slots);
  EXPECT_NE(slots.wake.value(), seen) << "wakes also with nothing running";

  auto turn = start_turn_waiting_for(slots, 1);
  seen = slots.wake.value();
  // The counter was read before the thread started, so a cancel that runs before the thread begins
  // to wait is still seen as a change.
  std::thread agent([&] { EXPECT_TRUE(slots.wake.wait_changed(seen, std::chrono::steady_clock::now() + 5s)); });
  cancel_active_chat(slots);
  agent.join();
  EXPECT_TRUE(turn.is_cancelled());

  auto finished = start_turn_waiting_for(slots, 2);
  (*slots.active_turn.lock())->running = false;
  cancel_active_chat(slots);
  EXPECT_FALSE(finished.is_cancelled()) << "a turn whose computer use ended is left alone";

  poison(slots.active_turn);
  seen = slots.wake.value();
  cancel_active_chat(slots);
  EXPECT_NE(slots.wake.value(), seen);
}

}  // namespace
}  // namespace tarvo::desktop

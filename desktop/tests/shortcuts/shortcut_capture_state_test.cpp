/*
 * Checks who may clear a pending shortcut capture and where its ready event goes. The shared slot
 * sits behind a PoisonMutex and names its owner by a shared token, which release_pending_capture()
 * compares by identity; PendingCaptureGuard does that release at the end of a scope. The running
 * session is kept separately for each thread. The helpers below fill, poison and read the slot.
 */
#include "desktop/shortcuts/shortcut_capture_state.hpp"

#include "desktop/windows/events.hpp"
#include "desktop/windows/windows.hpp"
#include "platform/shell/shell_headless.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace tarvo::desktop {
namespace {

// Throws while the guard is held: unwinding through it marks the mutex as poisoned, and the
// exception ends here.
template <class T>
void poison(common::PoisonMutex<T>& mutex) {
  try {
    auto guard = mutex.lock();
    throw 1;
  } catch (int) {
  }
}

// Overwrites whatever the slot held and returns the token, which the slot and the caller then
// share.
CaptureOwner take_slot(common::PoisonMutex<ShortcutCaptureState>& state, std::string capture_id) {
  auto owner = std::make_shared<CaptureOwnerToken>();
  (*state.lock())->pending_capture = PendingCapture{"main", std::move(capture_id), owner};
  return owner;
}

// Reads past the poison mark, so a test can still look at the slot after poison().
std::optional<std::string> pending_id(common::PoisonMutex<ShortcutCaptureState>& state) {
  auto guard = state.lock_ignoring_poison();
  if (!guard->pending_capture) return std::nullopt;
  return guard->pending_capture->capture_id;
}

TEST(PendingCaptureRelease, OnlyTheOwningSessionEmptiesTheSlot) {
  common::PoisonMutex<ShortcutCaptureState> state;
  auto older = take_slot(state, "a");
  auto newer = take_slot(state, "b");  // the older one was cancelled, a new one started
  // The older session ends late, when the slot already belongs to "b". Clearing it now would lose
  // the newer capture.
  release_pending_capture(state, older);
  EXPECT_EQ(pending_id(state), "b");

  // Same contents, another token: not the owner.
  release_pending_capture(state, std::make_shared<CaptureOwnerToken>());
  EXPECT_EQ(pending_id(state), "b");

  release_pending_capture(state, newer);
  EXPECT_EQ(pending_id(state), std::nullopt);
  EXPECT_EQ(newer.use_count(), 1) << "the slot's reference is dropped";
}

TEST(PendingCaptureRelease, APoisonedStateIsLeftAsItWas) {
  common::PoisonMutex<ShortcutCaptureState> state;
  auto owner = take_slot(state, "a");
  poison(state);
  // The token does match here, so the poisoned lock is the one reason the slot stays filled.
  release_pending_capture(state, owner);
  EXPECT_EQ(pending_id(state), "a");
}

TEST(PendingCaptureRelease, TheGuardReleasesOnceWhereverTheSessionEnds) {
  common::PoisonMutex<ShortcutCaptureState> state;
  {
    PendingCaptureGuard guard(state, take_slot(state, "a"));
    // Ownership passes to the second guard. The capture is still pending after the move, so moving
    // does not release it.
    PendingCaptureGuard moved(std::move(guard));
    EXPECT_EQ(pending_id(state), "a");
  }
  EXPECT_EQ(pending_id(state), std::nullopt);
}

TEST(CaptureThreadState, ResetEmptiesTheCallingThreadsSlotOnly) {
  auto owner = std::make_shared<CaptureOwnerToken>();
  capture_thread_state() =
      CaptureSessionState{.shell = nullptr, .window_label = "main", .capture_id = "a", .owner = owner};
  std::thread other([] {
    // The main thread's slot is full at this point, so an empty one here shows that the two are
    // separate.
    EXPECT_FALSE(capture_thread_state().has_value()) << "each thread starts empty";
    reset_capture_thread_state();
  });
  other.join();
  EXPECT_TRUE(capture_thread_state().has_value());
  reset_capture_thread_state();
  EXPECT_FALSE(capture_thread_state().has_value());
  // The test's own reference is the last one, so the reset destroyed the session and did not just
  // mark it as ended.
  EXPECT_EQ(owner.use_count(), 1) << "the old session's handles are dropped";
}

TEST(CaptureReadyEvent, ReachesOnlyTheRequestingWindowWithTheIdUnchanged) {
  platform::HeadlessShell shell(window_configs());
  // Quotes, a backslash and letters outside ASCII: the payload must escape the first two, leave
  // the others and the slash as they are, and parse back to the same id.
  const std::string id = "id \"quoted\" ünïcode \\ /";
  CaptureSessionState session{.shell = &shell, .window_label = "spotlight", .capture_id = id, .owner = nullptr};
  ASSERT_TRUE(emit_shortcut_capture_ready(session));

  const auto events = shell.recorded_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, kShortcutCaptureReadyEvent);
  EXPECT_EQ(events[0].delivered_to, (std::vector<std::string>{"spotlight"}));
  EXPECT_EQ(events[0].payload_text, R"({"captureId":"id \"quoted\" ünïcode \\ /"})");
  EXPECT_EQ(events[0].payload["captureId"], id);

  // A failed emit reaches the caller as an error with the shell's own text.
  shell.set_failure(platform::HeadlessShell::Operation::emit, "no web view");
  EXPECT_EQ(emit_shortcut_capture_ready(session).error(), "no web view");
}

}  // namespace
}  // namespace tarvo::desktop

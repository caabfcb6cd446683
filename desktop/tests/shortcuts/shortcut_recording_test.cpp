/*
 * Runs record_shortcut against a scripted keyboard, shell and clock, then checks the result, which
 * keys were swallowed or passed on, and the state the filter is left in. In the fixture, a sleep
 * of the recording is what moves time and runs the actions placed with at(), and the ready event
 * plays after_ready_, so a whole recording happens inside one call on one thread. Tests that loop
 * over cases share the fixture's shell and must put back what an earlier case changed. The plain
 * tests at the end check the filter's state object, the key names and the JSON form by themselves.
 */
#include "desktop/shortcuts/shortcut_recording.hpp"

#include "desktop/windows/events.hpp"
#include "desktop/windows/windows.hpp"
#include "platform/input/accelerator.hpp"
#include "platform/input/keyboard_source_headless.hpp"
#include "platform/shell/shell_headless.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarvo::desktop {
namespace {

using namespace std::chrono_literals;
using platform::HeadlessKeyboard;
using platform::HeadlessShell;
using platform::KeyEvent;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kShift = 0x10, kControl = 0x11, kAlt = 0x12, kLeftControl = 0xA2, kRightAlt = 0xA5,
                        kLeftWindows = 0x5B, kEscape = 0x1B, kA = 0x41, kJ = 0x4A, kK = 0x4B, kF5 = 0x74,
                        kF12 = 0x7B, kContextMenu = 0x5D;

KeyEvent down(std::uint32_t key) { return {.key = key, .down = true}; }
KeyEvent up(std::uint32_t key) { return {.key = key, .down = false}; }

ShortcutCaptureResult captured(std::string hotkey) {
  return {.hotkey = std::move(hotkey), .reason = std::string(kCaptured), .message = std::nullopt};
}
ShortcutCaptureResult ended(std::string_view reason) { return shortcut_error_text(reason); }
const ShortcutCaptureResult kUnsupported{
    .hotkey = std::nullopt, .reason = std::string(kUnsupportedKey), .message = std::string(kUnsupportedKeyMessage)};

// Results are compared as the front end receives them, which also reads
// well in a failure message.
std::string text(const ShortcutCaptureResult& result) { return shortcut_capture_result_json(result).dump(); }
std::string text(const std::optional<ShortcutCaptureResult>& result) { return result ? text(*result) : "none"; }

// One recording from the main window of a headless desktop, on the test's
// own thread. Time is a clock of the test's own that moves only when the
// recording waits, so deadlines pass at once; actions can be placed at
// moments of that time. Keys the user presses once the window shows that it
// listens are played when the ready event goes out.
class RecordingTest : public ::testing::Test {
 public:
  // The window has to be shown and focused, since a recording for a window without focus ends with
  // the focus-lost reason. The observer reads after_ready_ and keyboard_ when the event fires, not
  // when it is installed, so a test can replace both between recordings.
  RecordingTest() : shell_(window_configs()) {
    EXPECT_TRUE(shell_.show_window(kMainWindow));
    EXPECT_TRUE(shell_.focus_window(kMainWindow));
    shell_.set_event_observer([this](const HeadlessShell::RecordedEvent& event) {
      if (event.event != kShortcutCaptureReadyEvent) return;
      for (const KeyEvent& key : after_ready_) key.down ? keyboard_->press(key.key) : keyboard_->release(key.key);
    });
  }

  // The offset counts from start_, not from the current time, so 100ms means the same moment
  // however far the clock has moved. Actions placed at the same moment run in the order they were
  // added.
  void at(std::chrono::milliseconds offset, std::function<void()> action) {
    actions_.emplace(start_ + offset, std::move(action));
  }

  ShortcutCaptureResult record(std::string capture_id = "capture-1") {
    const ShortcutRecording recording{.shell = shell_,
                                      .window_label = std::string(kMainWindow),
                                      .capture_id = std::move(capture_id),
                                      .control = control_};
    RecordingDevices devices{
        .keyboard = *keyboard_,
        .input_desktop_is_default = [this] { return unlocked_; },
        .clock = {.now = [this] { return now_; },
                  .sleep =
                      [this](std::chrono::milliseconds span) {
                        // Time moves before the due actions run, so an action sees now_ at or past
                        // its own moment. One long sleep can make several actions due; they run
                        // earliest first.
                        now_ += span;
                        while (!actions_.empty() && actions_.begin()->first <= now_) {
                          // Moved out and erased before it runs, so an action may itself call at()
                          // or clear the list without destroying the function being executed.
                          auto action = std::move(actions_.begin()->second);
                          actions_.erase(actions_.begin());
                          action();
                        }
                      }},
    };
    ShortcutCaptureResult result = record_shortcut(recording, devices);
    EXPECT_FALSE(capture_thread_state().has_value()) << "the thread's capture state is emptied";
    return result;
  }

  size_t ready_events() const {
    size_t count = 0;
    for (const auto& event : shell_.recorded_events()) count += event.event == kShortcutCaptureReadyEvent;
    return count;
  }

  HeadlessShell shell_;
  std::unique_ptr<HeadlessKeyboard> keyboard_ = std::make_unique<HeadlessKeyboard>();
  // The recording is given this same token, so setting cancel_requested on it from an action
  // cancels a recording under way.
  CaptureOwner control_ = std::make_shared<CaptureOwnerToken>();
  bool unlocked_ = true;
  std::vector<KeyEvent> after_ready_;
  const Clock::time_point start_ = Clock::time_point{} + 1000h;
  Clock::time_point now_ = start_;
  std::multimap<Clock::time_point, std::function<void()>> actions_;
};

// The keys of a case are played in one go when the ready event goes out. The modifiers that count
// are those down when the key goes down, and a combination is a result only after its release: K
// down, Control down, K up, Control up gives plain K, while Control and K never released run into
// the timeout.
TEST_F(RecordingTest, TheFirstCombinationPressedAndReleasedIsTheResult) {
  struct Case {
    std::string name;
    std::vector<KeyEvent> keys;
    ShortcutCaptureResult expected;
    // Keys the filter let through, in order. An unsupported key appears here with both its press
    // and its release, although it ends the recording.
    std::vector<KeyEvent> reached_applications;
  };
  const Case cases[] = {
      {"control shift K",
       {down(kControl), down(kShift), down(kK), up(kK), up(kShift), up(kControl)},
       captured("Control+Shift+K"),
       {}},
      {"modifiers after the key do not count", {down(kK), down(kControl), up(kK), up(kControl)}, captured("K"), {}},
      {"modifiers in binding order, either side",
       {down(kLeftWindows), down(kShift), down(kRightAlt), down(kLeftControl), down(kF5), up(kF5), up(kLeftControl),
        up(kRightAlt), up(kShift), up(kLeftWindows)},
       captured("Control+Alt+Shift+Super+F5"),
       {}},
      {"auto-repeat", {down(kAlt), down(kK), down(kK), down(kK), up(kK), up(kAlt)}, captured("Alt+K"), {}},
      {"a second key while the first is held",
       {down(kControl), down(kK), down(kJ), up(kK), up(kJ), up(kControl)},
       captured("Control+K"),
       {}},
      {"Escape alone cancels", {down(kEscape), up(kEscape)}, ended(kCaptureCancelled), {}},
      {"Escape with a modifier is a binding",
       {down(kControl), down(kEscape), up(kEscape), up(kControl)},
       captured("Control+Escape"),
       {}},
      {"F12 is recorded like any other key", {down(kF12), up(kF12)}, captured("F12"), {}},
      {"a key without a name", {down(kContextMenu), up(kContextMenu)}, kUnsupported,
       {down(kContextMenu), up(kContextMenu)}},
      {"keys after the result reach the applications",
       {down(kControl), down(kK), up(kK), up(kControl), down(kA), up(kA)},
       captured("Control+K"),
       {down(kA), up(kA)}},
      {"a release without its press is passed on", {up(kA), down(kK), up(kK)}, captured("K"), {up(kA)}},
      {"modifiers alone never complete", {down(kControl), down(kShift), up(kShift), up(kControl)},
       ended(kCaptureTimeout), {}},
      {"a combination held past the deadline", {down(kControl), down(kK)}, ended(kCaptureTimeout), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh keyboard and clock per case; the fixture's shell is shared.
    keyboard_ = std::make_unique<HeadlessKeyboard>();
    now_ = start_;
    after_ready_ = c.keys;
    // The shell keeps its events from case to case; without this the count of ready events would
    // grow past 1.
    shell_.clear_recorded_events();

    EXPECT_EQ(text(record()), text(c.expected));
    EXPECT_EQ(keyboard_->delivered(), c.reached_applications);
    EXPECT_FALSE(keyboard_->filter_installed());
    EXPECT_EQ(ready_events(), 1u);
    // Ends by the deadline plus the wait for released keys, at the latest.
    EXPECT_LE(now_ - start_, kRecordingTimeout + kReleaseWait + kRecordingPoll);
    // A timeout must not come early either. With the bound above, the end lies between the
    // recording timeout and that timeout plus the release wait and one poll.
    if (c.expected.reason == kCaptureTimeout) {
      EXPECT_GE(now_ - start_, kRecordingTimeout);
    }
  }
}

// Each action strikes at 100 ms with no key pressed, and the recording must be over before 200 ms.
// So focus, session and cancel flag have to be looked at again while it runs, not just at its
// start.
TEST_F(RecordingTest, StopsWhenCancelledOrTheWindowOrSessionGoesAway) {
  struct Case {
    std::string name;
    std::function<void(RecordingTest&)> action;  // at 100 ms
    ShortcutCaptureResult expected;
  };
  const Case cases[] = {
      {"cancel flag", [](RecordingTest& t) { t.control_->cancel_requested = true; }, ended(kCaptureCancelled)},
      {"another application takes the focus", [](RecordingTest& t) { t.shell_.focus_other_application(); },
       ended(kCaptureFocusLost)},
      {"the session is locked", [](RecordingTest& t) { t.unlocked_ = false; }, ended(kCaptureFocusLost)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cancel case leaves its request set on the token, which would end the next recording
    // before it starts.
    control_ = std::make_shared<CaptureOwnerToken>();
    unlocked_ = true;
    now_ = start_;
    actions_.clear();
    ASSERT_TRUE(shell_.focus_window(kMainWindow));
    at(100ms, [this, &c] { c.action(*this); });
    EXPECT_EQ(text(record()), text(c.expected));
    EXPECT_LT(now_ - start_, 200ms);
  }
}

// Cancelling at 100 ms decides the result, but Control and K are still down, so the filter stays
// until both are released at 150 ms. Removing it at once would send applications two releases
// without their presses.
TEST_F(RecordingTest, TheHeldCombinationStaysSwallowedUntilReleased) {
  after_ready_ = {down(kControl), down(kK)};
  at(100ms, [this] { control_->cancel_requested = true; });
  at(150ms, [this] {
    keyboard_->release(kK);
    keyboard_->release(kControl);
    keyboard_->press(kA);
  });
  EXPECT_EQ(text(record()), text(ended(kCaptureCancelled)));
  // The releases belong to presses no application saw; the new key is free.
  EXPECT_EQ(keyboard_->swallowed(), (std::vector<KeyEvent>{down(kControl), down(kK), up(kK), up(kControl)}));
  EXPECT_EQ(keyboard_->delivered(), std::vector<KeyEvent>{down(kA)});
}

// The cases tell two things apart: what the caller is told, and whether the window was told to
// expect keys. The ready event may go out only once the recording really listens, so listened is
// true just for the case that ends with a binding.
TEST_F(RecordingTest, RefusesToStartOrEndsCleanlyWhenSomethingFails) {
  struct Case {
    std::string name;
    std::function<void(RecordingTest&)> arrange;
    ShortcutCaptureResult expected;
    bool listened;  // the ready event went out
  };
  using Op = HeadlessKeyboard::Operation;
  const Case cases[] = {
      {"window without focus", [](RecordingTest& t) { t.shell_.focus_other_application(); }, ended(kCaptureFocusLost),
       false},
      {"locked session", [](RecordingTest& t) { t.unlocked_ = false; }, recording_unavailable(kLockedDesktopMessage),
       false},
      {"a key held at the start", [](RecordingTest& t) { t.keyboard_->press(kShift); },
       recording_unavailable(kReleaseAllKeysMessage), false},
      {"cancelled before it started", [](RecordingTest& t) { t.control_->cancel_requested = true; },
       ended(kCaptureCancelled), false},
      {"the filter cannot be installed",
       [](RecordingTest& t) { t.keyboard_->set_failure(Op::install_filter, "no keyboard"); },
       recording_unavailable(kFilterNotStartedMessage), false},
      {"the readiness marker cannot be sent",
       [](RecordingTest& t) { t.keyboard_->set_failure(Op::post_marker, "queue full"); },
       recording_unavailable(kReadinessNotPostedMessage), false},
      {"events never come through", [](RecordingTest& t) { t.keyboard_->lose_markers(); },
       recording_unavailable(kPumpNotReadyMessage), false},
      {"a key goes down while the filter starts", [](RecordingTest& t) { t.keyboard_->on_next_install({down(kK)}); },
       recording_unavailable(kReleaseAllKeysMessage), false},
      {"a key pressed and released while the filter starts",
       [](RecordingTest& t) {
         // K goes down and up again before the filter is ready, so it is neither held nor
         // recorded. J, typed after the ready event, becomes the binding.
         t.keyboard_->on_next_install({down(kK), up(kK)});
         t.after_ready_ = {down(kJ), up(kJ)};
       },
       captured("J"), true},
      {"the window cannot be told",
       [](RecordingTest& t) { t.shell_.set_failure(HeadlessShell::Operation::emit, "gone"); },
       recording_unavailable(kNotNotifiedMessage), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set failures, lost markers and held keys stay with the keyboard object, so each case takes a
    // new one.
    keyboard_ = std::make_unique<HeadlessKeyboard>();
    control_ = std::make_shared<CaptureOwnerToken>();
    unlocked_ = true;
    after_ready_.clear();
    now_ = start_;
    ASSERT_TRUE(shell_.focus_window(kMainWindow));
    shell_.set_failure(HeadlessShell::Operation::emit, std::nullopt);
    shell_.clear_recorded_events();
    // Comes after the resets, which would otherwise undo what the case sets up.
    c.arrange(*this);

    EXPECT_EQ(text(record()), text(c.expected));
    EXPECT_FALSE(keyboard_->filter_installed());
    shell_.set_failure(HeadlessShell::Operation::emit, std::nullopt);
    EXPECT_EQ(ready_events(), c.listened ? 1u : 0u);
  }
}

// K is pressed and released as in a normal recording, yet the caller gets no binding, because a
// filter that stays behind outweighs the result. That filter must then let keys pass, or
// applications would get no more typing.
TEST_F(RecordingTest, AFilterThatCannotBeRemovedPassesEverythingOn) {
  after_ready_ = {down(kK), up(kK)};
  keyboard_->set_failure(HeadlessKeyboard::Operation::remove_filter, "stuck");
  EXPECT_EQ(text(record()), text(recording_unavailable(kCleanupUnconfirmedMessage)));

  ASSERT_TRUE(keyboard_->filter_installed());
  keyboard_->press(kControl);
  keyboard_->release(kControl);
  keyboard_->dispatch(kDispatchBatch);
  EXPECT_EQ(keyboard_->delivered(), (std::vector<KeyEvent>{down(kControl), up(kControl)}));
}

// The id holds quotes and characters outside ASCII and has to arrive unchanged. The payload is
// compared as a JSON value, so escaping in its text form plays no part.
TEST_F(RecordingTest, TheReadyEventGoesToTheRequestingWindowOnly) {
  const std::string id = "say \"hi\" \u00e9\u6f22";
  after_ready_ = {down(kK), up(kK)};
  EXPECT_EQ(text(record(id)), text(captured("K")));
  const auto events = shell_.recorded_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, kShortcutCaptureReadyEvent);
  EXPECT_EQ(events[0].delivered_to, std::vector<std::string>{std::string(kMainWindow)});
  EXPECT_EQ(events[0].payload, nlohmann::ordered_json({{"captureId", id}}));
}

// The state is built with a check that throws when the hook consults it. The exception must not
// leave the hook: the key is passed on, and the recording is decided as failed for
// take_recording_outcome to hand over.
TEST(RecordingState, AFailureInsideTheFilterEndsTheRecordingAndPassesTheKey) {
  RecordingState state([]() -> std::optional<ShortcutCaptureResult> { throw std::runtime_error("broken"); });
  ASSERT_TRUE(state.mark_recording_ready());
  EXPECT_EQ(state.recording_keyboard_hook(down(kK)), platform::KeyVerdict::pass);
  EXPECT_EQ(text(state.take_recording_outcome().decided), text(recording_unavailable(kRecordingFailedMessage)));

  // A cleared state decides nothing more. The check would still throw, so a hook that went on
  // consulting it would show the failure again instead of "none".
  state.clear_recording_state();
  EXPECT_EQ(state.recording_keyboard_hook(down(kK)), platform::KeyVerdict::pass);
  EXPECT_EQ(text(state.take_recording_outcome().decided), "none");
}

// Several pairs sit at the edges of ranges: 0x39 is 9 but 0x3A has no name, 0x87 is F24 but 0x88
// has none. Modifiers such as 0x11 have none either, since they cannot be the key of a binding,
// and 0x100 lies beyond one byte.
TEST(VirtualKeyName, NamesTheKeysABindingCanHold) {
  const std::pair<std::uint32_t, std::optional<std::string_view>> cases[] = {
      {0x30, "0"},           {0x39, "9"},         {0x41, "A"},          {0x5A, "Z"},
      {0x60, "Numpad0"},     {0x69, "Numpad9"},   {0x6B, "NumpadAdd"},  {0x70, "F1"},
      {0x87, "F24"},         {0x20, "Space"},     {0xC0, "Backquote"},  {0xDE, "Quote"},
      {0x1B, "Escape"},      {0x2C, "PrintScreen"}, {0x5D, std::nullopt}, {0x6C, std::nullopt},
      {0x88, std::nullopt},  {0x3A, std::nullopt}, {0x11, std::nullopt}, {0x5B, std::nullopt},
      {0x100, std::nullopt},
  };
  for (const auto& [key, name] : cases) EXPECT_EQ(virtual_key_name(key), name) << std::hex << key;
}

// Goes through all 256 codes, so a newly named key is checked without a new case. A name the
// parser does not know would give a recorded binding that cannot be registered.
TEST(VirtualKeyName, EveryRecordedBindingIsOneTheShortcutFacilityReads) {
  for (std::uint32_t key = 0; key < 256; ++key) {
    const auto name = virtual_key_name(key);
    if (!name) continue;
    const std::string binding = "Control+Alt+Shift+Super+" + std::string(*name);
    const auto parsed = platform::parse_accelerator(binding);
    ASSERT_TRUE(parsed.has_value()) << binding;
    EXPECT_EQ(parsed->modifiers, platform::Shortcut::kControl | platform::Shortcut::kAlt |
                                     platform::Shortcut::kShift | platform::Shortcut::kSuper);
  }
}

// The expected text is written out, message included, so a changed field order, a field left out
// when empty or a reworded message shows up here.
TEST(ShortcutCaptureResultJson, KeepsItsOrderAndWritesAbsentValuesAsNull) {
  EXPECT_EQ(shortcut_capture_result_json(captured("Control+K")).dump(),
            R"({"hotkey":"Control+K","reason":"captured","message":null})");
  EXPECT_EQ(shortcut_capture_result_json(recording_unavailable(kReleaseAllKeysMessage)).dump(),
            R"({"hotkey":null,"reason":"unavailable","message":"Release all keys, then start recording again"})");
}

}  // namespace
}  // namespace tarvo::desktop

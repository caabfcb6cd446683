#include "desktop/commands/settings/shortcut_commands.hpp"

#include "desktop/commands/dispatcher.hpp"
#include "desktop/shortcuts/shortcut_recording.hpp"
#include "desktop/shortcuts/shortcuts.hpp"
#include "desktop/tests/commands/dispatch_fixture.hpp"
#include "desktop/tests/settings_home.hpp"
#include "desktop/windows/events.hpp"
#include "platform/input/keyboard_source_headless.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <string>

namespace tarvo::desktop {
namespace {

using testing::json_string;
using testing::SettingsHome;
using testing::Variables;

// Answers as "ok <result>" or "error <message as JSON>", which read well in
// a failure message.
std::string ok(std::string json) { return "ok " + json; }
std::string error(std::string_view text) { return "error " + json_string(text); }

// The commands behind the real dispatcher, as the windows invoke them.
class ShortcutCommandsTest : public ::testing::Test {
 protected:
  ShortcutCommandsTest() {
    CommandBodies bodies;
    register_shortcut_commands(bodies);
    dispatcher_ = std::make_unique<Dispatcher>(fixture_.state(), fixture_.shell(), std::move(bodies));
  }

  std::string call(std::string name, nlohmann::json arguments = nlohmann::json::object(),
                   std::string window = "main") {
    auto answer = fixture_.call(*dispatcher_, std::move(name), std::move(arguments), std::move(window));
    if (!answer) return "no answer before the deadline";
    return (answer->ok ? "ok " : "error ") + answer->json;
  }

  platform::HeadlessShell& shell() { return fixture_.shell(); }

  size_t changed_events() {
    size_t count = 0;
    for (const auto& event : shell().recorded_events()) count += event.event == kShortcutsChangedEvent;
    return count;
  }

  SettingsHome home_;
  testing::DispatchFixture fixture_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

TEST_F(ShortcutCommandsTest, SetShortcutRefusesConfirmsSavesAndRollsBack) {
  register_startup_shortcuts(shell());
  home_.write_settings_bytes("{ \"llm_model\" :  \"rvz-o3\" }\n");
  const auto before = home_.settings_bytes();

  EXPECT_EQ(call("set_shortcut", {{"target", "spotlight"}, {"hotkey", "Escape"}, {"overrideConfirmed", true}}),
            error(kBareEscapeReserved));
  EXPECT_EQ(call("set_shortcut", {{"target", "spotlight"}, {"hotkey", "Alt+K"}}), error(kConfirmationRequired));
  EXPECT_EQ(call("set_shortcut", {{"target", "spotlight"}, {"hotkey", "Alt+K"}, {"overrideConfirmed", nullptr}}),
            error(kConfirmationRequired));
  // The spotlight's own command never carries a confirmation.
  EXPECT_EQ(call("set_spotlight_hotkey", {{"hotkey", "Alt+K"}}), error(kConfirmationRequired));
  EXPECT_EQ(call("set_spotlight_hotkey", {{"hotkey", "Ctrl+Shift+Space"}}), ok(R"("CommandOrControl+Shift+Space")"));
  EXPECT_EQ(call("set_shortcut", {{"target", "mouse"}, {"hotkey", "Alt+K"}, {"overrideConfirmed", true}}),
            error(kUnknownShortcutAction));

  // Held by another application: settings.json is not even rewritten.
  shell().mark_shortcut_taken(*shell().parse_shortcut("Alt+L"));
  const std::string taken =
      call("set_shortcut", {{"target", "screenshot"}, {"hotkey", "Alt+L"}, {"overrideConfirmed", true}});
  ASSERT_TRUE(taken.starts_with("error ")) << taken;
  EXPECT_TRUE(nlohmann::json::parse(taken.substr(6)).get<std::string>().starts_with(kShortcutUnchangedPrefix)) << taken;
  EXPECT_EQ(home_.settings_bytes(), before);
  EXPECT_EQ(changed_events(), 0u);

  EXPECT_EQ(call("set_shortcut", {{"target", "spotlight"}, {"hotkey", "Alt + K"}, {"overrideConfirmed", true}}),
            ok(R"("Alt+K")"));
  const auto saved = store::load_persisted_settings();
  EXPECT_EQ(saved.spotlight_hotkey, "Alt+K");
  EXPECT_EQ(saved.llm_model, "rvz-o3");
  EXPECT_EQ(changed_events(), 1u);
  EXPECT_EQ(call("get_shortcut_settings"),
            ok(R"({"spotlight_hotkey":"Alt+K","screenshot_hotkey":"CommandOrControl+Shift+S",)"
               R"("default_spotlight_hotkey":"CommandOrControl+Shift+Space",)"
               R"("default_screenshot_hotkey":"CommandOrControl+Shift+S",)"
               R"("screenshot_active":true,"spotlight_active":true})"));
}

TEST(GetShortcutSettings, ReportsBindingsAndWhichAreRegisteredForTheirAction) {
  struct Case {
    std::string name;
    Variables variables;
    bool start_up;  // register as start-up does
    std::string spotlight;
    std::string screenshot;
    bool screenshot_active;
    bool spotlight_active;
  };
  const std::string spot(kDefaultSpotlightHotkey);
  const std::string shot(kDefaultScreenshotHotkey);
  const Case cases[] = {
      {"nothing set or registered", {}, false, spot, shot, false, false},
      {"registered at start-up", {}, true, spot, shot, true, true},
      {"one shortcut for both belongs to the spotlight",
       {{"TARVO_SCREENSHOT_HOTKEY", "Control+Shift+Space"}},
       true,
       spot,
       "Control+Shift+Space",
       false,
       true},
      {"a screenshot binding that does not parse", {{"TARVO_SCREENSHOT_HOTKEY", "Shift+Nope"}}, true, spot,
       "Shift+Nope", false, true},
      {"an empty variable is a binding", {{"TARVO_SPOTLIGHT_HOTKEY", ""}}, false, "", shot, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SettingsHome home(c.variables);
    platform::HeadlessShell shell;
    if (c.start_up) register_startup_shortcuts(shell);
    const auto settings = get_shortcut_settings(shell);
    ASSERT_TRUE(settings.has_value()) << settings.error();
    const auto record = nlohmann::json::parse(result_text(*settings));
    EXPECT_EQ(record, nlohmann::json({{"spotlight_hotkey", c.spotlight},
                                      {"screenshot_hotkey", c.screenshot},
                                      {"default_spotlight_hotkey", spot},
                                      {"default_screenshot_hotkey", shot},
                                      {"screenshot_active", c.screenshot_active},
                                      {"spotlight_active", c.spotlight_active}}));
  }
}

TEST(GetShortcutSettings, APoisonedSettingsLockIsReported) {
  try {
    auto guard = store::settings_lock().lock();
    throw 1;
  } catch (int) {
  }
  platform::HeadlessShell shell;
  const auto settings = get_shortcut_settings(shell);
  store::settings_lock().clear_poison();
  EXPECT_EQ(settings, tl::unexpected(std::string("poisoned lock: another task failed inside")));
}

TEST_F(ShortcutCommandsTest, CancelStopsOnlyTheCallingWindowsRecording) {
  auto& registry = shortcut_capture_state();
  auto owner = std::make_shared<CaptureOwnerToken>();
  (*registry.lock())->pending_capture = PendingCapture{"spotlight", "rec-1", owner};

  EXPECT_EQ(call("cancel_shortcut_capture", {{"captureId", "rec-1"}}, "main"), ok("null"));
  EXPECT_FALSE(owner->cancel_requested) << "another window's recording";
  EXPECT_EQ(call("cancel_shortcut_capture", {{"captureId", "rec-2"}}, "spotlight"), ok("null"));
  EXPECT_FALSE(owner->cancel_requested) << "another capture id";
  EXPECT_EQ(call("cancel_shortcut_capture", {{"captureId", "rec-1"}}, "spotlight"), ok("null"));
  EXPECT_TRUE(owner->cancel_requested);

  // Every cancellation is remembered, matched or not.
  {
    auto state = registry.lock();
    ASSERT_TRUE(state.has_value());
    std::vector<std::pair<std::string, std::string>> remembered;
    for (const auto& entry : (*state)->cancelled_captures)
      remembered.emplace_back(entry.window_label, entry.capture_id);
    EXPECT_EQ(remembered, (std::vector<std::pair<std::string, std::string>>{
                              {"main", "rec-1"}, {"spotlight", "rec-2"}, {"spotlight", "rec-1"}}));
    (*state)->pending_capture.reset();
    (*state)->cancelled_captures.clear();
  }

  const struct {
    std::string id;
    std::string expected;
  } ids[] = {
      {"", error(kInvalidCaptureSession)},
      {std::string(128, 'x'), ok("null")},
      {std::string(129, 'x'), error(kInvalidCaptureSession)},
  };
  for (const auto& c : ids)
    EXPECT_EQ(call("cancel_shortcut_capture", {{"captureId", c.id}}), c.expected) << c.id.size();
  (*registry.lock())->cancelled_captures.clear();
}

TEST(CancelShortcutCapture, RemembersTheLatest64AndRefusesAPoisonedRegistry) {
  common::PoisonMutex<ShortcutCaptureState> registry;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 65; ++i) {
    ASSERT_TRUE(cancel_shortcut_capture(registry, "main", "id-" + std::to_string(i), start + std::chrono::seconds(i)));
  }
  {
    auto state = registry.lock();
    const auto& remembered = (*state)->cancelled_captures;
    ASSERT_EQ(remembered.size(), kCancelledCaptureLimit);
    EXPECT_EQ(remembered.front().capture_id, "id-1");
    EXPECT_EQ(remembered.back().capture_id, "id-64");
    EXPECT_EQ(remembered.back().at, start + std::chrono::seconds(64));
  }
  try {
    auto guard = registry.lock();
    throw 1;
  } catch (int) {
  }
  EXPECT_EQ(cancel_shortcut_capture(registry, "main", "id", start),
            tl::unexpected(std::string("poisoned lock: another task failed inside")));
}

TEST_F(ShortcutCommandsTest, ReasoningCapabilitiesAnswersFromTheTable) {
  struct Case {
    std::string model;
    std::optional<std::string> llm_model;
    std::string expected;
  };
  const std::string e5n = R"({"efforts":["none","low","medium","high","xhigh"],"known":true,"summary_supported":true})";
  const std::string unknown =
      R"({"efforts":["none","minimal","low","medium","high","xhigh","max"],"known":false,"summary_supported":false})";
  const Case cases[] = {
      {"rvz-o3", std::nullopt, R"({"efforts":["low","medium","high"],"known":true,"summary_supported":true})"},
      {"rvz-5-chat-latest", std::nullopt, R"({"efforts":[],"known":true,"summary_supported":false})"},
      {"  rvz-o1  ", std::nullopt, R"({"efforts":["low","medium","high"],"known":true,"summary_supported":false})"},
      {"mystery", std::nullopt, unknown},
      // A blank name means the configured chat model, else the default one.
      {"   ", std::nullopt, e5n},
      {"", std::nullopt, e5n},
      {" \t", "rvz-5-chat", R"({"efforts":[],"known":true,"summary_supported":false})"},
      {"", "", unknown},
      {"rvz-o3", "rvz-5-chat", R"({"efforts":["low","medium","high"],"known":true,"summary_supported":true})"},
  };
  for (const auto& c : cases) {
    Variables variables;
    if (c.llm_model) variables["TARVO_LLM_MODEL"] = *c.llm_model;
    common::ConfigEnv::instance().reset_for_tests(variables);
    EXPECT_EQ(call("reasoning_capabilities", {{"model", c.model}}), ok(c.expected))
        << "'" << c.model << "' with " << c.llm_model.value_or("(unset)");
  }
}

// `capture_shortcut` behind the real dispatcher, recording from a headless
// keyboard. Keys the user types once the window listens are played when the
// ready event goes out.
class CaptureShortcutTest : public ::testing::Test {
 protected:
  CaptureShortcutTest() {
    clear_registry();
    shell().add_window({.label = "main"});
    shell().add_window({.label = "spotlight"});
    EXPECT_TRUE(shell().show_window("main"));
    EXPECT_TRUE(shell().focus_window("main"));
    shell().set_event_observer([this](const platform::HeadlessShell::RecordedEvent& event) {
      if (event.event != kShortcutCaptureReadyEvent) return;
      ++ready_events_;
      if (on_ready_) on_ready_();
    });
    RecordingDeviceSource devices{
        .open_keyboard = [this]() -> tl::expected<std::shared_ptr<platform::KeyboardSource>, std::string> {
          if (!keyboard_) return tl::unexpected(std::string("no X display is open"));
          return keyboard_;
        },
        .session_locked = [this] { return locked_.load(); }};
    CommandBodies bodies;
    register_shortcut_commands(bodies, std::move(devices));
    dispatcher_ = std::make_unique<Dispatcher>(fixture_.state(), fixture_.shell(), std::move(bodies));
  }
  ~CaptureShortcutTest() override { clear_registry(); }

  static void clear_registry() {
    auto state = shortcut_capture_state().lock();
    ASSERT_TRUE(state.has_value());
    (*state)->pending_capture.reset();
    (*state)->cancelled_captures.clear();
  }

  std::string capture(std::string id, std::string window = "main") {
    auto answer = fixture_.call(*dispatcher_, "capture_shortcut", nlohmann::json{{"captureId", std::move(id)}},
                                std::move(window));
    if (!answer) return "no answer before the deadline";
    return (answer->ok ? "ok " : "error ") + answer->json;
  }

  platform::HeadlessShell& shell() { return fixture_.shell(); }

  static std::string result(std::optional<std::string> hotkey, std::string_view reason,
                            std::optional<std::string_view> message = std::nullopt) {
    return ok(shortcut_capture_result_json(
                  {.hotkey = std::move(hotkey),
                   .reason = std::string(reason),
                   .message = message ? std::optional<std::string>(std::string(*message)) : std::nullopt})
                  .dump());
  }

  testing::DispatchFixture fixture_;
  std::unique_ptr<Dispatcher> dispatcher_;
  std::shared_ptr<platform::HeadlessKeyboard> keyboard_ = std::make_shared<platform::HeadlessKeyboard>();
  std::atomic<bool> locked_{false};
  std::atomic<int> ready_events_{0};
  std::function<void()> on_ready_;
};

TEST_F(CaptureShortcutTest, RecordsTheTypedCombinationAndFreesTheSlot) {
  constexpr std::uint32_t kControl = 0xA2, kK = 0x4B;
  on_ready_ = [this] {
    keyboard_->press(kControl);
    keyboard_->press(kK);
    keyboard_->release(kK);
    keyboard_->release(kControl);
  };
  EXPECT_EQ(capture("record-1"), result("Control+K", kCaptured));
  EXPECT_EQ(ready_events_, 1);
  EXPECT_FALSE(keyboard_->filter_installed());
  EXPECT_TRUE(keyboard_->delivered().empty()) << "the combination reached no application";
  EXPECT_FALSE((*shortcut_capture_state().lock())->pending_capture);
  // The slot is free for the next recording.
  EXPECT_EQ(capture("record-2"), result("Control+K", kCaptured));
}

TEST_F(CaptureShortcutTest, ACancelFromTheWindowStopsItsRecording) {
  std::promise<void> listening;
  on_ready_ = [&listening] { listening.set_value(); };
  auto answer = std::async(std::launch::async, [this] { return capture("record-3"); });
  ASSERT_EQ(listening.get_future().wait_for(testing::kAnswerDeadline), std::future_status::ready);
  EXPECT_EQ(capture("record-4"), error(kRecordingAlreadyActive));
  EXPECT_EQ(fixture_.call(*dispatcher_, "cancel_shortcut_capture", nlohmann::json{{"captureId", "record-3"}}, "main"),
            (testing::Answer{true, "null"}));
  EXPECT_EQ(answer.get(), result(std::nullopt, kCaptureCancelled));
}

TEST_F(CaptureShortcutTest, EndsWithoutRecordingWhenItCannotOrNeedNot) {
  ASSERT_TRUE(cancel_shortcut_capture(shortcut_capture_state(), "main", "cancelled-early",
                                      std::chrono::steady_clock::now()));
  EXPECT_EQ(capture(""), error(kInvalidCaptureSession));
  EXPECT_EQ(capture(std::string(129, 'x')), error(kInvalidCaptureSession));
  EXPECT_EQ(capture("record-5", "spotlight"), result(std::nullopt, kCaptureFocusLost)) << "not the focused window";
  EXPECT_EQ(capture("cancelled-early"), result(std::nullopt, kCaptureCancelled));

  locked_ = true;
  EXPECT_EQ(capture("record-6"), result(std::nullopt, kRecordingUnavailable, kLockedDesktopMessage));
  locked_ = false;
  keyboard_->press(0x4A);
  EXPECT_EQ(capture("record-7"), result(std::nullopt, kRecordingUnavailable, kReleaseAllKeysMessage));
  keyboard_->release(0x4A);
  keyboard_.reset();
  EXPECT_EQ(capture("record-8"), result(std::nullopt, kRecordingUnavailable, kFilterNotStartedMessage));

  EXPECT_EQ(ready_events_, 0);
  EXPECT_FALSE((*shortcut_capture_state().lock())->pending_capture);
}

TEST(SeenWithin30s, ForgetsCancellationsOnceThirtyWholeSecondsOld) {
  using std::chrono::milliseconds;
  const auto now = std::chrono::steady_clock::now();
  std::deque<CancelledCapture> cancelled = {
      {"main", "old", now - milliseconds(30'000)},
      {"main", "recent", now - milliseconds(29'900)},
      {"spotlight", "other-window", now - milliseconds(10)},
      {"main", "future", now + milliseconds(5'000)},
  };
  EXPECT_TRUE(seen_within_30s(cancelled, "main", "recent", now));
  EXPECT_FALSE(seen_within_30s(cancelled, "main", "old", now));
  EXPECT_FALSE(seen_within_30s(cancelled, "main", "other-window", now));
  EXPECT_TRUE(seen_within_30s(cancelled, "main", "future", now));
  std::vector<std::string> left;
  for (const auto& entry : cancelled) left.push_back(entry.capture_id);
  EXPECT_EQ(left, (std::vector<std::string>{"recent", "other-window", "future"}));
}

}  // namespace
}  // namespace tarvo::desktop

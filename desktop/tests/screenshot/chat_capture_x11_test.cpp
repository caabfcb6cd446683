// Chat screenshots and the capture check through the dispatcher, with the
// program's windows in the headless shell and the picture taken from the
// private Xvfb of x11_test_main.cpp (one 1920 x 1080 monitor).

#include "common/crypto/sha256.hpp"
#include "desktop/commands/chat/capture_commands.hpp"
#include "desktop/commands/dispatcher.hpp"
#include "desktop/screenshot/chat_capture.hpp"
#include "desktop/state/app_state.hpp"
#include "desktop/store/reader_pool.hpp"
#include "desktop/tests/commands/dispatch_fixture.hpp"
#include "desktop/windows/window_presentation.hpp"
#include "desktop/windows/windows.hpp"
#include "platform/shell/shell_headless.hpp"
#include "store/migrate.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvo::desktop {
namespace {

using platform::HeadlessShell;
using testing::Answer;
using testing::json_string;
// Bounds the gate, the shell's idling and the waits for answers alike, so a stuck step ends as a
// failed check.
constexpr std::chrono::seconds kDeadline{20};

// Holds every capture until released, and tells what the windows looked like
// while the first one was held.
class CaptureGate {
 public:
  // Runs on the thread that executes the command. The region is recorded before the wait, so
  // wait_for_captures sees a capture that is still held. The lock is dropped before the real
  // capture runs, which keeps regions() and release() usable meanwhile.
  CapturedPng capture(std::chrono::steady_clock::time_point started, ScreenRegion region) {
    {
      std::unique_lock lock(mutex_);
      regions_.push_back(region);
      changed_.notify_all();
      // A gate that nobody releases lets the capture go on after kDeadline, so a test that stops
      // early does not block this thread for good.
      changed_.wait_for(lock, kDeadline, [&] { return released_; });
    }
    return run_screenshot_capture(started, region);
  }
  // True once at least `count` captures have entered the gate, whether held or already through,
  // since regions_ never shrinks; false when the deadline passes first.
  bool wait_for_captures(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kDeadline, [&] { return regions_.size() >= count; });
  }
  // Opens the gate for good: later captures pass without waiting. Released before any capture, the
  // gate merely records regions, which is how the refusal test uses it.
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  // Returns a copy made under the lock, so the caller can read it while another capture is being
  // added.
  std::vector<ScreenRegion> regions() const {
    std::lock_guard lock(mutex_);
    return regions_;
  }

 private:
  mutable std::mutex mutex_;
  // Serves two kinds of waiter, the held capture and the test waiting for its arrival, so both
  // signals use notify_all: waking one waiter could pick the wrong one.
  std::condition_variable changed_;
  std::vector<ScreenRegion> regions_;
  bool released_ = false;
};

// A capture that reached the attachment store: a PNG record named from the
// clock, whose stored copy lies under the test's own store.
void expect_screenshot_record(const Answer& answer, const std::filesystem::path& state_home) {
  // A failed assertion here leaves this helper, not the calling test; it keeps an error answer
  // from being read as a record below.
  ASSERT_TRUE(answer.ok) << answer.json;
  const nlohmann::json record = nlohmann::json::parse(answer.json);
  const std::string name = record["name"];
  EXPECT_TRUE(name.starts_with("screenshot-") && name.ends_with(".png")) << name;
  EXPECT_EQ(record["mime"], "image/png");
  const std::string id = record["id"];
  EXPECT_EQ(record["path"], (state_home / "tarvo" / "chat-attachments" / id / "content.png").string());
  // file_size throws when the file is missing, so this checks that the copy exists as well as its
  // length.
  EXPECT_EQ(std::filesystem::file_size(std::string(record["path"])), record["size"].get<std::uint64_t>());
}

platform::WindowConfig window(std::string_view label) {
  platform::WindowConfig config;
  config.label = std::string(label);
  config.width = 800;
  config.height = 600;
  config.visible = false;
  return config;
}

// Runs the capture commands against a migrated store and a headless shell that starts with the
// main window in use and the spotlight minimised. Each test builds its own dispatcher to choose
// the gate and the lock state. The windows are simulated, while the pixels come from the X server.
class ChatCaptureTest : public ::testing::Test {
 protected:
  ChatCaptureTest() {
    // The store hashes what it keeps. OpenSSL sets itself up on first use
    // and keeps that thread's state: set up here, on the main thread, it is
    // released at exit rather than held by a pool thread that outlives the
    // tests.
    (void)common::sha256_hex(std::string_view());
    {
      // The schema is brought up to date before the reader connections open on the same file, and
      // the inner block gives the store's lock back first.
      auto guard = fixture_.state().store.lock();
      EXPECT_TRUE(guard && store::migrate_store(**guard));
    }
    const std::filesystem::path path = fixture_.state().store.path();
    auto readers = open_ui_reader_connections(path);
    EXPECT_TRUE(readers.has_value());
    if (readers) fixture_.state().ui_readers = std::make_shared<UiReaderPool>(path, std::move(*readers));

    shell().add_window(window(kMainWindow));
    shell().add_window(window(kSpotlightWindow));
    // The main window visible and focused, the spotlight minimised.
    EXPECT_TRUE(shell().show_window(kMainWindow));
    EXPECT_TRUE(shell().focus_window(kMainWindow));
    EXPECT_TRUE(shell().show_window(kSpotlightWindow));
    shell().minimize_window(kSpotlightWindow);
    // Lets the window calls above settle, so that the visibility and show counts a test reads at
    // its start are final.
    EXPECT_TRUE(shell().wait_until_idle(kDeadline));
  }
  // The flag is reached through a free function and is no part of the fixture, so it is cleared
  // here: a test that stops in mid-capture would otherwise hand it on to the next one.
  ~ChatCaptureTest() override { window_presentation().screenshot_capture_active = false; }

  HeadlessShell& shell() { return fixture_.shell(); }

  // A dispatcher whose captures pass through `gate`, the lock reading
  // `locked`.
  std::unique_ptr<Dispatcher> dispatcher(std::shared_ptr<CaptureGate> gate, bool locked = false) {
    ScreenCaptureDevices devices;
    devices.session_locked = [locked] { return locked; };
    // With no gate the default capture function stays in place, and the command takes its picture
    // directly.
    if (gate) {
      // The copy of the shared pointer keeps the gate alive for a capture that is still running
      // when the test has let go of its own.
      devices.capture = [gate](std::chrono::steady_clock::time_point started, ScreenRegion region) {
        return gate->capture(started, region);
      };
    }
    CommandBodies bodies;
    register_capture_commands(bodies, std::move(devices));
    return std::make_unique<Dispatcher>(fixture_.state(), shell(), std::move(bodies));
  }

  Answer call(Dispatcher& dispatcher, std::string name, std::string label = "main") {
    auto answer = fixture_.call(dispatcher, std::move(name), nlohmann::json::object(), std::move(label));
    EXPECT_TRUE(answer) << "no answer before the deadline";
    // A missing answer turns into a failed one with a recognisable text, so the caller's
    // comparison fails readably instead of reading an empty optional.
    return answer.value_or(Answer{false, "<no answer>"});
  }

  // Set before the fixture starts any thread.
  tarvo::testing::TempDir state_home_;
  // Declared after the folder and before the fixture: the variable is set when the fixture is
  // built, and members are destroyed in reverse, so the fixture goes while the variable and the
  // folder still stand.
  tarvo::testing::ScopedEnv state_env_{"XDG_STATE_HOME", state_home_.path().string()};
  testing::DispatchFixture fixture_;
};

// Holds one capture in the gate, looks at the windows and sends two more requests meanwhile, then
// releases it and checks that the windows came back as they were.
TEST_F(ChatCaptureTest, TheCallerIsHiddenDuringTheCaptureAndASecondRequestIsRefusedAtOnce) {
  auto gate = std::make_shared<CaptureGate>();
  auto commands = dispatcher(gate);
  // The fixture has already shown both windows, so the counts are compared with these starting
  // values rather than with zero.
  const unsigned main_shown_before = shell().window(kMainWindow)->times_shown;
  const unsigned spotlight_shown_before = shell().window(kSpotlightWindow)->times_shown;

  // send hands back a future without waiting for the answer, which leaves this thread free to
  // inspect the held state.
  auto first = fixture_.send(*commands, "chat_capture_screenshot", nlohmann::json::object(), "main");
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(gate->wait_for_captures(1));
  // While the picture is taken the caller is off screen, the minimised
  // spotlight is left alone, and a second request does not wait.
  EXPECT_FALSE(shell().window(kMainWindow)->visible);
  EXPECT_TRUE(shell().window(kSpotlightWindow)->minimized);
  EXPECT_TRUE(window_presentation().screenshot_capture_active.load());
  // The requests come from the other window and use both commands, so the refusal holds across
  // windows and across the two commands. Neither reaches the gate, as the single recorded region
  // confirms later.
  EXPECT_EQ(call(*commands, "chat_capture_screenshot", "spotlight"),
            (Answer{false, json_string("A screenshot is already being captured")}));
  EXPECT_EQ(call(*commands, "desktop_verify_capture", "spotlight"),
            (Answer{false, json_string("A screenshot is already being captured")}));

  gate->release();
  ASSERT_EQ(first->wait_for(kDeadline), std::future_status::ready);
  // A real picture was taken and stored.
  expect_screenshot_record(first->get(), state_home_.path());
  ASSERT_EQ(gate->regions().size(), 1u);
  const ScreenRegion region = gate->regions()[0];
  // The region is the whole monitor, 1920 x 1080 from the origin, not the 800 x 600 of the calling
  // window.
  EXPECT_EQ(std::vector<int>({region.x, region.y, region.width, region.height}),
            std::vector<int>({0, 0, 1920, 1080}));

  ASSERT_TRUE(shell().wait_until_idle(kDeadline));
  const auto main = shell().window(kMainWindow);
  EXPECT_TRUE(main->visible);
  EXPECT_TRUE(main->focused);
  // Exactly one show brings the caller back; the spotlight's unchanged count below proves it was
  // not restored and minimised again.
  EXPECT_EQ(main->times_shown, main_shown_before + 1);
  const auto spotlight = shell().window(kSpotlightWindow);
  EXPECT_TRUE(spotlight->minimized);
  EXPECT_EQ(spotlight->times_shown, spotlight_shown_before);
  EXPECT_FALSE(window_presentation().screenshot_capture_active.load());
}

// Every case must fail before the capture function is reached. The gate is released in advance, so
// a capture that slipped through would appear in regions() rather than hold up the test.
TEST_F(ChatCaptureTest, RefusalsBeforeTheCaptureLeaveEveryWindowAsItWas) {
  struct Case {
    std::string name;
    bool locked;
    std::vector<platform::Monitor> monitors;
    // The shell operation made to fail for this case; empty where the refusal comes from the lock
    // or from the missing monitor.
    std::optional<HeadlessShell::Operation> failing;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"locked session", true, {HeadlessShell::default_monitor()}, std::nullopt,
       "Screen capture is unavailable while the session is locked"},
      {"no monitor under the window", false, {}, std::nullopt, "No display found for this window"},
      {"monitor unreadable", false, {HeadlessShell::default_monitor()},
       HeadlessShell::Operation::window_current_monitor, "the display is gone"},
      {"hiding fails", false, {HeadlessShell::default_monitor()}, HeadlessShell::Operation::hide_window,
       "the display is gone"},
  };
  // Both commands run under the same conditions in each case, since they share these checks and
  // must give the same error text.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto gate = std::make_shared<CaptureGate>();
    gate->release();
    auto commands = dispatcher(gate, c.locked);
    shell().set_monitors(c.monitors);
    if (c.failing) shell().set_failure(*c.failing, "the display is gone");
    const auto main_before = shell().window(kMainWindow);

    for (const char* command : {"chat_capture_screenshot", "desktop_verify_capture"}) {
      SCOPED_TRACE(command);
      EXPECT_EQ(call(*commands, command), (Answer{false, json_string(c.error)}));
    }
    ASSERT_TRUE(shell().wait_until_idle(kDeadline));
    EXPECT_TRUE(gate->regions().empty());
    const auto main = shell().window(kMainWindow);
    EXPECT_TRUE(main->visible);
    EXPECT_TRUE(main->focused);
    // Visibility alone would miss a window that was hidden and shown again; an unchanged count
    // rules that out.
    EXPECT_EQ(main->times_shown, main_before->times_shown);
    EXPECT_TRUE(shell().window(kSpotlightWindow)->minimized);
    EXPECT_FALSE(window_presentation().screenshot_capture_active.load());
    // An injected failure stays until it is cleared, as both commands above rely on, so it must
    // not reach the next case.
    if (c.failing) shell().set_failure(*c.failing, std::nullopt);
  }
  // Nothing was left behind: the next capture goes through.
  shell().set_monitors({HeadlessShell::default_monitor()});
  auto commands = dispatcher(nullptr);
  expect_screenshot_record(call(*commands, "chat_capture_screenshot"), state_home_.path());
}

// The failure is injected while the capture is held: by then the caller has been hidden, and the
// show that brings it back is still to come.
TEST_F(ChatCaptureTest, AShowThatFailsIsReportedInPlaceOfThePicture) {
  auto gate = std::make_shared<CaptureGate>();
  auto commands = dispatcher(gate);
  auto first = fixture_.send(*commands, "desktop_verify_capture", nlohmann::json::object(), "main");
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(gate->wait_for_captures(1));
  shell().set_failure(HeadlessShell::Operation::show_window, "cannot map the window");
  gate->release();
  ASSERT_EQ(first->wait_for(kDeadline), std::future_status::ready);
  EXPECT_EQ(first->get(), (Answer{false, json_string("cannot map the window")}));
  shell().set_failure(HeadlessShell::Operation::show_window, std::nullopt);
  EXPECT_FALSE(window_presentation().screenshot_capture_active.load());
  // The unreported show also decides the record: the verification failed, so the build does not
  // count as tested although the capture was let through.
  EXPECT_EQ(call(*commands, "desktop_capture_check_status"), (Answer{true, R"({"tested_for_build":false})"}));
}

// The status is read before and after the verification, which ties the change to that one command.
// Success answers null, so the picture itself is not handed back.
TEST_F(ChatCaptureTest, AVerifiedCaptureIsRecordedForTheRunningBuild) {
  auto commands = dispatcher(nullptr);
  EXPECT_EQ(call(*commands, "desktop_capture_check_status"), (Answer{true, R"({"tested_for_build":false})"}));
  EXPECT_EQ(call(*commands, "desktop_verify_capture"), (Answer{true, "null"}));
  EXPECT_EQ(call(*commands, "desktop_capture_check_status"), (Answer{true, R"({"tested_for_build":true})"}));
  ASSERT_TRUE(shell().wait_until_idle(kDeadline));
  EXPECT_TRUE(shell().window(kMainWindow)->visible);
  EXPECT_TRUE(shell().window(kMainWindow)->focused);
}

}  // namespace
}  // namespace tarvo::desktop

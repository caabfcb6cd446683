/*
 * Drives the window commands through a real dispatcher and a headless shell, then checks their
 * answers, the windows and the events they leave. A call wraps its arguments in an invocation
 * whose reply fulfils a promise, posts it to the shell's loop and returns once the answer is in
 * and the shell is idle. Tests set windows or failures on the shell first and read the outcome
 * from the same shell. The computer-use slots live outside the fixture, so they are reset before
 * and after each test.
 */
#include "desktop/commands/windows/window_commands.hpp"

#include "desktop/commands/dispatcher.hpp"
#include "desktop/computer_use/cua_confirmation.hpp"
#include "desktop/state/app_state.hpp"
#include "desktop/store/shared_store.hpp"
#include "desktop/windows/events.hpp"
#include "desktop/windows/windows.hpp"
#include "platform/shell/shell_headless.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

namespace tarvo::desktop {
namespace {

using namespace std::chrono_literals;
using platform::HeadlessShell;

struct Answer {
  bool ok = false;
  std::string json;
  bool operator==(const Answer&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Answer& answer) {
  return out << (answer.ok ? "ok " : "error ") << answer.json;
}

// Takes JSON text as it is, while error() takes plain words and quotes them: ok("null") holds
// null, error("web view gone") holds the words with quotation marks around them.
Answer ok(std::string json) { return {true, std::move(json)}; }
Answer error(std::string text) { return {false, nlohmann::json(text).dump()}; }

// The window commands behind the real dispatcher, on the three windows of a
// headless desktop, invoked from the event-loop thread as the shell does.
class WindowCommandsTest : public ::testing::Test {
 protected:
  WindowCommandsTest() : shell_(window_configs()) {
    auto store = store::open_store_at(dir_ / "tarvo.db");
    if (!store) throw std::runtime_error("the test store did not open");
    state_ = std::make_unique<AppState>(SharedStore(std::move(*store)), nullptr);
    CommandBodies bodies;
    register_window_commands(bodies);
    dispatcher_ = std::make_unique<Dispatcher>(*state_, shell_, std::move(bodies));
    loop_ = std::make_unique<platform::EventLoopThread>(shell_);
    reset_computer_use_confirmation();
  }
  ~WindowCommandsTest() override {
    reset_computer_use_confirmation();
    // Ends the loop while the dispatcher, the state and the shell still exist, since posted calls
    // use them.
    loop_.reset();
  }

  Answer call(std::string name, nlohmann::json arguments = nlohmann::json::object()) {
    auto answered = std::make_shared<std::promise<Answer>>();
    auto answer = answered->get_future();
    auto invocation = std::make_shared<Invocation>(Invocation{
        .command = std::move(name),
        .arguments = std::move(arguments),
        .window_label = "main",
        .full_window = true,
        .reply = Reply([answered](bool ok, std::string json) {
          answered->set_value(Answer{ok, std::move(json)});
        }),
    });
    // The lambda holds a pointer to the invocation, so its body can move the invocation into the
    // dispatcher though the lambda itself is not mutable.
    EXPECT_TRUE(shell_.post([this, invocation] { dispatcher_->handle(std::move(*invocation)); }));
    EXPECT_EQ(answer.wait_for(20s), std::future_status::ready);
    // The answer can come before the posted work has finished, so this wait lets windows and
    // events settle before a test reads them.
    EXPECT_TRUE(shell_.wait_until_idle(5s));
    return answer.get();
  }

  const HeadlessShell::WindowState window(std::string_view label) { return *shell_.window(label); }

  tarvo::testing::TempDir dir_;
  HeadlessShell shell_;
  std::unique_ptr<AppState> state_;
  std::unique_ptr<Dispatcher> dispatcher_;
  std::unique_ptr<platform::EventLoopThread> loop_;
};

TEST_F(WindowCommandsTest, VersionIsTheProgramsVersion) { EXPECT_EQ(call("version"), ok(R"("0.1.13")")); }

TEST_F(WindowCommandsTest, OpenMainWindowSelectsAKnownPageAndBringsTheWindowForward) {
  struct Case {
    nlohmann::json arguments;
    Answer answer;
    const char* page;  // null: no event, no window change
  };
  // A missing tab and a null one both mean chat. Names must match exactly: "Settings" and " chat"
  // are refused, with neither case folding nor trimming.
  const Case cases[] = {
      {nlohmann::json::object(), ok("null"), "chat"},
      {{{"tab", nullptr}}, ok("null"), "chat"},
      {{{"tab", "workspaces"}}, ok("null"), "workspaces"},
      {{{"tab", "settings"}}, ok("null"), "settings"},
      {{{"tab", "Settings"}}, error("Unknown main window page"), nullptr},
      {{{"tab", " chat"}}, error("Unknown main window page"), nullptr},
      {{{"tab", 5}},
       error("invalid args `tab` for command `open_main_window`: invalid type: integer `5`, expected a string"),
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.dump());
    // Each case starts with the main window hidden and spotlight shown, the reverse of success, so
    // a change and its absence both show.
    ASSERT_TRUE(shell_.hide_window(kMainWindow));
    ASSERT_TRUE(shell_.show_window(kSpotlightWindow));
    shell_.clear_recorded_events();

    EXPECT_EQ(call("open_main_window", c.arguments), c.answer);
    const auto events = shell_.recorded_events();
    if (c.page == nullptr) {
      EXPECT_TRUE(events.empty());
      EXPECT_FALSE(window(kMainWindow).visible);
      EXPECT_TRUE(window(kSpotlightWindow).visible);
      continue;
    }
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, kMainTabEvent);
    EXPECT_EQ(events[0].target, "main");
    EXPECT_EQ(events[0].payload, c.page);
    EXPECT_TRUE(window(kMainWindow).visible);
    EXPECT_TRUE(window(kMainWindow).focused);
    EXPECT_FALSE(window(kSpotlightWindow).visible);
  }
}

TEST_F(WindowCommandsTest, OpenMainWindowLeavesTheWindowAloneWhenTheEventIsRefused) {
  // The event goes out before the window is touched. The main window is hidden at the start, so a
  // refused event must leave it hidden.
  shell_.set_failure(HeadlessShell::Operation::emit, "web view gone");
  EXPECT_EQ(call("open_main_window"), error("web view gone"));
  EXPECT_FALSE(window(kMainWindow).visible);
}

TEST_F(WindowCommandsTest, SpotlightAndPanelAreShownAndDismissed) {
  ASSERT_TRUE(shell_.show_window(kMainWindow));
  EXPECT_EQ(call("show_spotlight_window"), ok("null"));
  EXPECT_FALSE(window(kMainWindow).visible);
  EXPECT_TRUE(window(kSpotlightWindow).visible);
  EXPECT_TRUE(window(kSpotlightWindow).focused);

  EXPECT_EQ(call("dismiss_spotlight"), ok("null"));
  EXPECT_FALSE(window(kSpotlightWindow).visible);

  ASSERT_TRUE(shell_.show_window(kActivityPanelWindow));
  EXPECT_EQ(call("dismiss_activity_panel"), ok("null"));
  EXPECT_FALSE(window(kActivityPanelWindow).visible);
}

TEST_F(WindowCommandsTest, UpdateStatusIsTheRecordInItsOrder) {
  // Compares raw text, so the order of the keys counts as well as their values.
  EXPECT_EQ(call("update_status"),
            ok(R"({"phase":"idle","current_version":"0.1.13","version":null,"notes":null,"notes_i18n":{},)"
               R"("downloaded":0,"total":null,"error":null,"enabled":true})"));
}

TEST_F(WindowCommandsTest, ComputerUseConfirmAnswersTheWaitingRequestOnce) {
  // The slot gets a copy, yet the abort below is seen through this one, so copies share one
  // cancelled state.
  auto turn = assistant::ChatCancellation();
  **computer_use_slots().active_turn.lock() = ActiveTurnSlot{.cancellation = turn, .registered = true, .running = true};
  **computer_use_slots().pending_confirmation.lock() = PendingConfirmationSlot{.pending = true, .request_id = 1};

  // -1 fails while the arguments are read, and 0 is valid but is not the pending id 1. Neither
  // uses up the request, which the third call can still approve.
  EXPECT_EQ(call("computer_use_confirm", {{"approve", true}, {"requestId", -1}}),
            error("invalid args `requestId` for command `computer_use_confirm`: invalid value: integer `-1`, "
                  "expected u64"));
  EXPECT_EQ(call("computer_use_confirm", {{"approve", true}, {"requestId", 0}}),
            error(std::string(kConfirmationNotPending)));
  EXPECT_EQ(call("computer_use_confirm", {{"approve", true}, {"persist", "always"}, {"requestId", 1}}), ok("null"));
  EXPECT_EQ((*computer_use_slots().pending_confirmation.lock())->decision, ConfirmationDecision::approved_always);
  // The decision stays in the slot after the answer, so a second answer for id 1 is refused, even
  // one that says no.
  EXPECT_EQ(call("computer_use_confirm", {{"approve", false}, {"requestId", 1}}),
            error(std::string(kConfirmationNotPending)));
  EXPECT_FALSE(turn.is_cancelled());

  EXPECT_EQ(call("computer_use_abort"), ok("null"));
  EXPECT_TRUE(turn.is_cancelled());
  // After the abort the same id gets a different error: no confirmation is active at all.
  EXPECT_EQ(call("computer_use_confirm", {{"approve", true}, {"requestId", 1}}),
            error(std::string(kNoConfirmationActive)));
}

TEST_F(WindowCommandsTest, ComputerUseAbortWithNothingRunningSucceeds) {
  EXPECT_EQ(call("computer_use_abort"), ok("null"));
  EXPECT_EQ(call("computer_use_confirm", {{"approve", true}, {"requestId", 1}}),
            error(std::string(kNoConfirmationActive)));
}

}  // namespace
}  // namespace tarvo::desktop

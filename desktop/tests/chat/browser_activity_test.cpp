/*
 * Feeds a BrowserActivityObserver the events of a chat turn and checks what comes out: the
 * browser-pip records sent to the window, whether the activity panel is visible, and the token and
 * failure cause kept in the shared computer-use session. The fixture owns a headless shell with
 * its loop on a thread of its own; a test builds an observer over it, calls observe() or abort(),
 * and reads the records back from the shell. A turn goes from a first browser event, which opens a
 * session, through actions and pictures to one end, after which nothing more is sent for it. The
 * preview tests pass in bridges of their own, which the observer's worker calls while the test
 * thread goes on, so bridge and test share a counted state behind a mutex.
 */
#include "desktop/chat/browser_activity.hpp"

#include "assistant/chat/turn_loop/turn_events.hpp"
#include "desktop/windows/events.hpp"
#include "desktop/windows/windows.hpp"
#include "platform/shell/shell_headless.hpp"
#include "tests/support/logged_warnings.hpp"
#include "tests/support/wait.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarvo::desktop {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using platform::HeadlessShell;

// Upper bound for waits that are meant to succeed. The condition-variable waits return as soon as
// their condition holds, so the full time passes only in a failing run.
constexpr auto kWait = 10s;
constexpr auto kTask = "Book the 9:40 train";

// The record that opens a session. The task is fixed because observer() below passes the same
// constant, so cases differ in the provider alone.
json started(std::string_view provider) { return {{"kind", "started"}, {"task", kTask}, {"provider", provider}}; }
json action(std::string_view name, std::string_view description, std::string_view phase) {
  return {{"kind", "action"}, {"action", name}, {"description", description}, {"phase", phase}};
}

// The windows of the program on one monitor, with an event loop of their own.
class BrowserActivityTest : public ::testing::Test {
 protected:
  // The loop thread starts in the body, once the members it can reach have been built.
  BrowserActivityTest() : shell_(window_configs()) { loop_ = std::make_unique<platform::EventLoopThread>(shell_); }
  // Ends the loop thread explicitly while shell_ and the session state still exist, since the
  // thread was started on shell_.
  ~BrowserActivityTest() override { loop_.reset(); }

  // Observers made by one test share shell_ and session_. Records, the panel and the panel token
  // therefore carry over from one observer to the next, and a test that loops over cases has to
  // reset them itself.
  std::unique_ptr<BrowserActivityObserver> observer(bool spotlight = false,
                                                    BrowserPreviewRequest bridge = bridge_preview_request) {
    return std::make_unique<BrowserActivityObserver>(shell_, kTask, session_, spotlight, std::move(bridge),
                                                     presentation_);
  }

  // The browser-pip records so far, in order.
  std::vector<json> pips() const {
    std::vector<json> records;
    for (const auto& recorded : shell_.recorded_events()) {
      // Filtering by name keeps other shell events from shifting the positions that the tests
      // compare.
      if (recorded.event == kBrowserPipEvent) records.emplace_back(recorded.payload);
    }
    return records;
  }

  // How many pictures reached the window so far.
  std::size_t pictures() const {
    std::size_t shown = 0;
    // Recounts from the full list on each call, so a test can poll it while the preview worker is
    // still adding pictures.
    for (const json& record : pips()) shown += record["kind"] == "screenshot" ? 1 : 0;
    return shown;
  }

  bool panel_visible() {
    // A show or hide may still be queued for the loop thread; without this wait the next line
    // could read the state from before it.
    EXPECT_TRUE(shell_.wait_until_idle(kWait));
    return shell_.window(kActivityPanelWindow)->visible;
  }

  // Copies the token out while the lock is held; the guard is a temporary that ends with this
  // statement, so callers can take the lock again.
  std::optional<std::uint64_t> panel_token() { return (*session_->lock())->panel_token; }

  HeadlessShell shell_;
  WindowPresentation presentation_;
  SharedComputerUseSessionState session_ = make_computer_use_session_state();
  std::unique_ptr<platform::EventLoopThread> loop_;
};

// A provider that is missing or no text becomes "auto", and any other text is passed on as it is.
// The description knows only the exact names "edge" and "chrome": "Chrome" gives started("Chrome")
// but the description "Browser". An action that is missing or no text becomes "browse", while an
// empty text is still text and stays empty.
TEST_F(BrowserActivityTest, BrowserCallStartNamesProviderActionAndBrowser) {
  const struct {
    const char* name;
    json event;
    // An empty list means the event must not count as a browser call at all; the check on active()
    // is derived from it.
    std::vector<json> expected;
  } cases[] = {
      {"no provider, no action",
       assistant::tool_call_start_event("browser", json::object()),
       {started("auto"), action("browse", "Browser", "started")}},
      {"edge", assistant::tool_call_start_event("browser", {{"provider", "edge"}, {"action", "click"}}),
       {started("edge"), action("click", "Edge", "started")}},
      {"chrome", assistant::tool_call_start_event("browser", {{"provider", "chrome"}}),
       {started("chrome"), action("browse", "Chrome", "started")}},
      {"provider names are exact", assistant::tool_call_start_event("browser", {{"provider", "Chrome"}}),
       {started("Chrome"), action("browse", "Browser", "started")}},
      {"a provider that is no text", assistant::tool_call_start_event("browser", {{"provider", 1}}),
       {started("auto"), action("browse", "Browser", "started")}},
      {"an action that is no text", assistant::tool_call_start_event("browser", {{"action", 5}}),
       {started("auto"), action("browse", "Browser", "started")}},
      {"an empty action stays empty", assistant::tool_call_start_event("browser", {{"action", ""}}),
       {started("auto"), action("", "Browser", "started")}},
      {"null arguments", assistant::tool_call_start_event("browser", nullptr),
       {started("auto"), action("browse", "Browser", "started")}},
      {"another tool", assistant::tool_call_start_event("read_file", {{"provider", "edge"}}), {}},
      {"the name differs in case", assistant::tool_call_start_event("Browser", {{"provider", "edge"}}), {}},
      {"the name is longer", assistant::tool_call_start_event("browsers", {{"provider", "edge"}}), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shell_.clear_recorded_events();
    // A new observer for each case, because only the first browser call of a session sends the
    // started record. One kept over the loop would leave it out from the second case on.
    auto watching = observer();
    watching->observe(c.event);
    // Read without any wait: the records of a call have to be there when observe() returns.
    EXPECT_EQ(pips(), c.expected);
    EXPECT_EQ(watching->active(), !c.expected.empty());
  }
}

TEST_F(BrowserActivityTest, SpotlightSessionShowsThePanelOnceAndStartsOnce) {
  auto watching = observer(true);
  watching->observe(assistant::tool_call_start_event("browser", {{"provider", "edge"}}));
  // The panel work for the spotlight adds no browser-pip record, so the list is the same as for a
  // call from the main window.
  EXPECT_EQ(pips(), (std::vector<json>{started("edge"), action("browse", "Edge", "started")}));
  const auto token = panel_token();
  ASSERT_TRUE(token.has_value()) << "the controller brings the spotlight back with it";
  EXPECT_TRUE(panel_visible());

  // The second call names another provider. The session keeps its single started record with
  // "edge", but the new action is described by its own call, as "Chrome".
  watching->observe(assistant::tool_call_start_event("browser", {{"provider", "chrome"}, {"action", "type"}}));
  EXPECT_EQ(pips(), (std::vector<json>{started("edge"), action("browse", "Edge", "started"),
                                       action("type", "Chrome", "started")}));
  // An unchanged token shows that the second call did not fill the slot anew.
  EXPECT_EQ(panel_token(), token);
}

TEST_F(BrowserActivityTest, PanelTokenIsOnlyFilledWhenEmptyAndOnlyForTheSpotlight) {
  auto from_main = observer(false);
  from_main->observe(assistant::tool_call_start_event("browser", json::object()));
  EXPECT_FALSE(panel_token().has_value());

  (*session_->lock())->panel_token = 77;  // the computer-use host showed it first
  // A second observer over the same session state. Its first call would fill an empty slot, as the
  // test above shows, so finding 77 afterwards proves that a filled one is respected.
  auto from_spotlight = observer(true);
  from_spotlight->observe(assistant::tool_call_start_event("browser", json::object()));
  EXPECT_EQ(panel_token(), 77u);
}

// A result does not say which action it belongs to, so started calls form a queue, first in, first
// out. Here it holds navigate, then click: the "timeout" result takes navigate, "clicked" takes
// click, and the third browser result finds the queue empty and sends nothing.
TEST_F(BrowserActivityTest, ResultsCompleteTheOldestStartedCall) {
  auto watching = observer();
  watching->observe(assistant::tool_call_result_event("browser", {{"error", "no tab"}}));
  EXPECT_TRUE(pips().empty()) << "a result before any session";

  watching->observe(assistant::tool_call_start_event("browser", {{"action", "navigate"}}));
  watching->observe(assistant::tool_call_start_event("browser", {{"action", "click"}}));
  // A result of another tool must not take navigate off the queue; if it did, the failure after it
  // would be reported for click.
  watching->observe(assistant::tool_call_result_event("read_file", {{"error", "x"}}));
  // An "error" member makes the record "failed"; the plain text in the next result gives
  // "completed".
  watching->observe(assistant::tool_call_result_event("browser", {{"error", "timeout"}}));
  watching->observe(assistant::tool_call_result_event("browser", "clicked"));
  watching->observe(assistant::tool_call_result_event("browser", json::object()));
  EXPECT_EQ(pips(), (std::vector<json>{started("auto"), action("navigate", "Browser", "started"),
                                       action("click", "Browser", "started"),
                                       action("navigate", "Browser", "failed"),
                                       action("click", "Browser", "completed")}));
}

// The session is opened with the snapshot's provider, and no action record follows, because no
// call has started.
TEST_F(BrowserActivityTest, SnapshotAsFirstBrowserEventStartsTheSession) {
  auto watching = observer();
  watching->observe(assistant::browser_snapshot_event("data:image/png;base64,AA", "chrome", "tab-3"));
  EXPECT_EQ(pips(), (std::vector<json>{started("chrome"), {{"kind", "screenshot"},
                                                           {"data_url", "data:image/png;base64,AA"},
                                                           {"provider", "chrome"},
                                                           {"tab_id", "tab-3"}}}));
}

// Each way a session ends: the last record, the pause before the panel goes,
// and nothing more from later ends of the same turn.
TEST_F(BrowserActivityTest, SessionEndPausesThenHidesThePanelOnce) {
  // A done event closes with a summary, the other ends with a reason and a cause. The cause is the
  // last argument of turn_failed_event, and null when that is empty or when the end is an error
  // event or abort().
  const struct {
    const char* name;
    std::function<void(BrowserActivityObserver&)> end;
    json record;
  } cases[] = {
      {"done", [](auto& o) { o.observe(assistant::done_event("Booked.", 4, 1, 30)); },
       {{"kind", "done"}, {"summary", "Booked."}}},
      {"error", [](auto& o) { o.observe(assistant::error_event("request failed, try again...")); },
       {{"kind", "aborted"}, {"reason", "request failed, try again..."}, {"cause", nullptr}}},
      {"abort", [](auto& o) { o.abort("context_limit_exceeded"); },
       {{"kind", "aborted"}, {"reason", "context_limit_exceeded"}, {"cause", nullptr}}},
      {"failed turn with its cause",
       [](auto& o) {
         o.observe(assistant::turn_failed_event("request failed, try again...", "", 3, 1, 4, "no_progress"));
       },
       {{"kind", "aborted"}, {"reason", "request failed, try again..."}, {"cause", "no_progress"}}},
      {"failed turn without a cause",
       [](auto& o) { o.observe(assistant::turn_failed_event("context_limit_exceeded", "", 3, 1, 4, std::nullopt)); },
       {{"kind", "aborted"}, {"reason", "context_limit_exceeded"}, {"cause", nullptr}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shell_.clear_recorded_events();
    // A finished session stays finished, so each way of ending needs an observer of its own.
    auto watching = observer(true);
    watching->observe(assistant::tool_call_start_event("browser", {{"provider", "edge"}}));
    ASSERT_TRUE(panel_visible());

    // The pause is spent inside the ending call itself, so whoever feeds the observer is held up
    // for that long. The clock is read right around the call; the upper limit is wide to allow for
    // a loaded machine.
    const auto before = std::chrono::steady_clock::now();
    c.end(*watching);
    const auto paused = std::chrono::steady_clock::now() - before;
    EXPECT_GE(paused, kBrowserSessionEndPause);
    EXPECT_LT(paused, 30s);
    EXPECT_TRUE(watching->finished());
    EXPECT_FALSE(panel_visible());
    // Started, action and the closing record.
    ASSERT_EQ(pips().size(), 3u);
    EXPECT_EQ(pips().back(), c.record);

    // The panel is brought back by hand so that a second hide would show. With the panel still
    // hidden, the visibility check below could not tell whether a later end had touched it.
    ASSERT_TRUE(shell_.show_window(kActivityPanelWindow));
    watching->observe(assistant::error_event("later"));
    watching->abort("later still");
    EXPECT_EQ(pips().size(), 3u);
    EXPECT_TRUE(panel_visible()) << "a finished session leaves the panel alone";
    // The next case needs a hidden panel and an empty token slot, because the shell and the
    // session state outlive this observer.
    ASSERT_TRUE(shell_.hide_window(kActivityPanelWindow));
    (*session_->lock())->panel_token.reset();
  }
}

// The panel is up for some other reason and no browser call has come. Four ends in a row must
// neither send a record nor hide a panel that this observer did not show.
TEST_F(BrowserActivityTest, EndsWithoutASessionSendNothingAndLeaveThePanel) {
  ASSERT_TRUE(shell_.show_window(kActivityPanelWindow));
  auto watching = observer(true);
  watching->observe(assistant::error_event("request failed, try again..."));
  watching->observe(assistant::done_event("Hi", 2, 1, 3));
  watching->abort("request failed, try again...");
  watching->observe(assistant::turn_failed_event("request failed, try again...", "", 3, 1, 4, "no_progress"));
  EXPECT_TRUE(pips().empty());
  EXPECT_TRUE(panel_visible());
  EXPECT_FALSE(watching->active());
  // The computer-use panel words its end by the same cause.
  EXPECT_EQ((*session_->lock())->failure_cause, "no_progress");
}

// A bridge whose first preview hangs until the test lets it go; every call's
// tab, and whether it had been superseded when it answered.
struct GatedBridge {
  // Held through a shared pointer that request() copies into the callable, so a preview call still
  // running on the worker keeps the mutex and the lists alive without the GatedBridge.
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> tabs;
    std::vector<bool> superseded;
    bool released = false;
  };
  std::shared_ptr<State> state = std::make_shared<State>();

  BrowserPreviewRequest request() const {
    return [state = state](std::string_view, std::string_view method, const json& params,
                           const std::function<bool()>& cancelled) -> tl::expected<json, std::string> {
      // EXPECT and not ASSERT, because ASSERT returns without a value and this callable has to
      // return a result.
      EXPECT_EQ(method, "preview");
      EXPECT_EQ(params["timeout_ms"], 700);
      const std::string tab = params["tab_id"];
      std::unique_lock lock(state->mutex);
      state->tabs.push_back(tab);
      // Tells wait_for_calls() that the worker is inside the call, before the gate holds it.
      state->changed.notify_all();
      // Waiting gives up the mutex, so the test can look at the state and open the gate. The time
      // limit lets the worker out even if a test stops before release().
      state->changed.wait_for(lock, kWait, [&] { return state->released; });
      // Asked only after the gate has opened, so the answer covers whatever the test did while the
      // call was hanging.
      state->superseded.push_back(cancelled());
      state->changed.notify_all();
      // A superseded call still returns its picture; dropping it is left to the observer, which is
      // what the tests check.
      return json{{"data_url", "data:" + tab}, {"browser", "chrome"}};
    };
  }

  // Counts calls that have begun, not those answered, since tabs grows ahead of the gate.
  bool wait_for_calls(std::size_t count) const {
    std::unique_lock lock(state->mutex);
    return state->changed.wait_for(lock, kWait, [&] { return state->tabs.size() >= count; });
  }
  void release() const {
    std::lock_guard lock(state->mutex);
    // Stays set, so calls made after the first release pass the gate at once.
    state->released = true;
    state->changed.notify_all();
  }
};

TEST_F(BrowserActivityTest, PreviewBurstFetchesOnlyTheNewestTabAndDropsSupersededPictures) {
  GatedBridge bridge;
  auto watching = observer(false, bridge.request());
  watching->observe(assistant::browser_preview_requested_event("owner-1", "t1"));
  // The t1 call must be under way before the others are requested. Otherwise t4 could replace it
  // before it was fetched, and the calls would begin with t4.
  ASSERT_TRUE(bridge.wait_for_calls(1));
  watching->observe(assistant::browser_preview_requested_event("owner-1", "t2"));
  watching->observe(assistant::browser_preview_requested_event("owner-1", "t3"));
  watching->observe(assistant::browser_preview_requested_event("owner-1", "t4"));
  bridge.release();

  // This waits for the first browser-pip record. Had the t1 picture been let through, it would
  // have come before t4 and been found here.
  const auto picture = shell_.wait_for_event(kBrowserPipEvent, kWait);
  ASSERT_TRUE(picture.has_value());
  EXPECT_EQ(json(picture->payload),
            (json{{"kind", "screenshot"}, {"data_url", "data:t4"}, {"provider", "chrome"}, {"tab_id", "t4"}}));
  // Taken after the observer was built, so it is released before the observer goes. The worker may
  // be refreshing t4 just then and need this mutex to finish its call.
  std::lock_guard lock(bridge.state->mutex);
  ASSERT_GE(bridge.state->tabs.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(bridge.state->tabs.begin(), bridge.state->tabs.begin() + 2),
            (std::vector<std::string>{"t1", "t4"}));
  // Whatever came after is the newest tab's picture kept fresh.
  for (std::size_t i = 2; i < bridge.state->tabs.size(); ++i) EXPECT_EQ(bridge.state->tabs[i], "t4");
  // Each call adds its entry before it answers, so the t4 picture received above guarantees two
  // entries: t1 superseded, t4 not.
  EXPECT_EQ(std::vector<bool>(bridge.state->superseded.begin(), bridge.state->superseded.begin() + 2),
            (std::vector<bool>{true, false}));
  EXPECT_FALSE(watching->active()) << "a preview alone starts no session";
}

TEST_F(BrowserActivityTest, PictureArrivingAfterTheSessionEndedIsDropped) {
  GatedBridge bridge;
  auto watching = observer(false, bridge.request());
  watching->observe(assistant::tool_call_start_event("browser", json::object()));
  watching->observe(assistant::browser_preview_requested_event("owner-1", "t1"));
  ASSERT_TRUE(bridge.wait_for_calls(1));
  // The turn ends while the t1 call hangs, which has to turn that call's cancelled() to true.
  watching->observe(assistant::done_event("Done.", 3, 1, 9));
  bridge.release();
  {
    std::unique_lock lock(bridge.state->mutex);
    // The worker adds its entry only after the gate opens, so the test waits for it before
    // looking.
    ASSERT_TRUE(bridge.state->changed.wait_for(lock, kWait, [&] { return bridge.state->superseded.size() == 1; }));
    EXPECT_TRUE(bridge.state->superseded.front());
  }
  // A later preview is fetched again; its picture is the next record, so
  // the superseded one was never sent.
  const std::size_t after_done = shell_.recorded_events().size();
  ASSERT_EQ(after_done, 3u) << "started, action, done";
  watching->observe(assistant::browser_preview_requested_event("owner-1", "t2"));
  // The search starts after the three records already seen. A t1 picture sent late would be the
  // next record and make the tab check fail.
  const auto next = shell_.wait_for_event(kBrowserPipEvent, kWait, after_done);
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->payload["tab_id"], "t2");
}

// A bridge that answers every preview at once, counting them; its answer
// is a picture or, with `failing`, an error.
struct CountingBridge {
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t calls = 0;
  };
  std::shared_ptr<State> state = std::make_shared<State>();
  bool failing = false;

  BrowserPreviewRequest request() const {
    // `failing` is copied when request() is called, so a test has to set it before it builds the
    // observer.
    return [state = state, failing = failing](std::string_view, std::string_view, const json& params,
                                              const std::function<bool()>&) -> tl::expected<json, std::string> {
      {
        std::lock_guard lock(state->mutex);
        ++state->calls;
      }
      state->changed.notify_all();
      // The logging test compares this text word for word with the end of the warning.
      if (failing) return tl::unexpected(std::string("browser operation timed out: deadline exceeded"));
      return json{{"data_url", "data:" + params["tab_id"].get<std::string>()}, {"browser", "chrome"}};
    };
  }
  std::size_t calls() const {
    std::lock_guard lock(state->mutex);
    return state->calls;
  }
  // False means the limit passed without enough calls; tests use a short limit and expect false to
  // show that the asking has stopped.
  bool wait_for_calls(std::size_t count, std::chrono::milliseconds limit = kWait) const {
    std::unique_lock lock(state->mutex);
    return state->changed.wait_for(lock, limit, [&] { return state->calls >= count; });
  }
};

TEST_F(BrowserActivityTest, TheShownTabIsRefreshedWhileTheSessionGoesOnAndNoLongerOnceItEnds) {
  CountingBridge bridge;
  auto watching = observer(false, bridge.request());
  watching->observe(assistant::tool_call_start_event("browser", {{"action", "wait"}}));
  watching->observe(assistant::browser_preview_requested_event("owner-1", "t1"));
  // One request, and the picture keeps coming while the long action runs:
  // three pictures reach the window before the turn ends.
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (pictures() < 3 && std::chrono::steady_clock::now() < deadline) {
    // Waits for one call more than so far, then counts again. A call is counted before its picture
    // is sent, so a single pass can lag one picture behind.
    bridge.wait_for_calls(bridge.calls() + 1, kBrowserPreviewRefresh * 2);
  }
  EXPECT_GE(pictures(), 3u);
  watching->observe(assistant::done_event("Done.", 3, 1, 9));
  const std::size_t at_end = bridge.calls();
  // One call may still slip in around the end of the turn, so only two more count as a refresh
  // that goes on. Three periods are time enough for two.
  EXPECT_FALSE(bridge.wait_for_calls(at_end + 2, 3 * kBrowserPreviewRefresh)) << "a refresh after the end";
}

// A capture that fails is asked again on the next tick, with no new
// request, and told once per session; the asking stops with the turn.
TEST_F(BrowserActivityTest, AFailedPreviewIsAskedAgainOnTheNextTickAndLoggedOncePerSession) {
  // Only the difference counts, so the same warning logged earlier in this process does no harm.
  const std::size_t before = tarvo::testing::warnings_ending_with(
      "browser activity preview failed tab_id=t1 error=browser operation timed out: deadline exceeded");
  CountingBridge bridge;
  bridge.failing = true;
  auto watching = observer(false, bridge.request());
  watching->observe(assistant::tool_call_start_event("browser", {{"action", "wait"}}));
  watching->observe(assistant::browser_preview_requested_event("owner-1", "t1"));
  ASSERT_TRUE(bridge.wait_for_calls(3)) << "one request, asked again while the session goes on";
  // The same tab asked again by a later call leaves the worker's asking alone.
  watching->observe(assistant::browser_preview_requested_event("owner-1", "t1"));
  ASSERT_TRUE(bridge.wait_for_calls(4));
  EXPECT_EQ(tarvo::testing::warnings_ending_with(
                "browser activity preview failed tab_id=t1 error=browser operation timed out: deadline exceeded"),
            before + 1);
  watching->observe(assistant::done_event("Done.", 3, 1, 9));
  // With the worker gone no call can be under way, so here a single further call is already one
  // too many.
  ASSERT_TRUE(tarvo::testing::wait_until([&] { return !watching->preview_worker_running(); }, kWait));
  const std::size_t at_end = bridge.calls();
  EXPECT_FALSE(bridge.wait_for_calls(at_end + 1, 2 * kBrowserPreviewRefresh)) << "asked after the end";
}

// A call that names another tab shows that tab from its start, in the
// session the turn's first request named; a call that names the shown tab
// changes nothing.
TEST_F(BrowserActivityTest, ACallThatNamesATabHasItShownFromTheCallsStart) {
  struct State {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> asked;  // session, tab
  };
  auto state = std::make_shared<State>();
  const BrowserPreviewRequest recording = [state](std::string_view session, std::string_view, const json& params,
                                                  const std::function<bool()>&) -> tl::expected<json, std::string> {
    std::lock_guard lock(state->mutex);
    state->asked.emplace_back(std::string(session), params["tab_id"].get<std::string>());
    return json{{"data_url", "data:" + params["tab_id"].get<std::string>()}, {"browser", "chrome"}};
  };
  const auto asked_for = [&](std::string_view tab) {
    std::lock_guard lock(state->mutex);
    return std::count_if(state->asked.begin(), state->asked.end(), [&](const auto& each) { return each.second == tab; });
  };
  auto watching = observer(false, recording);
  // A tab named before any preview request has no session to be asked in. It is not kept for later
  // either: the last check finds no call for t0.
  watching->observe(assistant::tool_call_start_event("browser", {{"action", "navigate"}, {"tab_id", "t0"}}));
  EXPECT_FALSE(watching->preview_worker_running()) << "no session known yet";
  watching->observe(assistant::browser_preview_requested_event("owner-1", "t1"));
  ASSERT_TRUE(tarvo::testing::wait_until([&] { return asked_for("t1") > 0; }, kWait));
  // No preview is requested for t2. The tab comes from the call's own arguments and the session
  // "owner-1" from the earlier request.
  watching->observe(assistant::tool_call_start_event("browser", {{"action", "wait_for_load"}, {"tab_id", "t2"}}));
  ASSERT_TRUE(tarvo::testing::wait_until([&] { return asked_for("t2") > 0; }, kWait));
  watching->observe(assistant::done_event("Done.", 3, 1, 9));
  std::lock_guard lock(state->mutex);
  // Counts the unwanted calls instead of comparing the whole list, because refreshes add calls for
  // t1 and t2 as often as timing allows.
  EXPECT_EQ(std::count_if(state->asked.begin(), state->asked.end(), [](const auto& each) { return each.first != "owner-1"; }), 0);
  EXPECT_EQ(std::count_if(state->asked.begin(), state->asked.end(), [](const auto& each) { return each.second == "t0"; }), 0);
}

// A tab whose captures take longer than the quick limit: the capture that
// ran out is asked again with a longer limit, and later ones with twice
// what the last capture took, so the pictures keep coming.
TEST_F(BrowserActivityTest, ASlowTabIsGivenALimitThatFollowsHowLongItsCapturesTake) {
  // Chosen between the first limit and its double. The first limit is 700 ms, as GatedBridge
  // expects, so that capture runs out; the second is at least 1400 ms, which leaves room for 900.
  constexpr auto kCapture = 900ms;
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::uint64_t> limits;
  };
  auto state = std::make_shared<State>();
  const BrowserPreviewRequest slow = [state, kCapture](std::string_view, std::string_view, const json& params,
                                                       const std::function<bool()>&) -> tl::expected<json, std::string> {
    const auto limit = params["timeout_ms"].get<std::uint64_t>();
    {
      std::lock_guard lock(state->mutex);
      state->limits.push_back(limit);
    }
    state->changed.notify_all();
    // The capture's own time, or the limit it runs out of: the work a heavy
    // page makes the browser do, not a wait for the test.
    const auto spent = std::min<std::chrono::milliseconds>(kCapture, std::chrono::milliseconds(limit));
    std::this_thread::sleep_for(spent);
    // A limit of 700 ends here after 700 ms with an error; a limit of 900 or more gives the
    // picture.
    if (spent < kCapture) return tl::unexpected(fmt::format("The preview took longer than {} ms", limit));
    return json{{"data_url", "data:heavy"}, {"browser", "chrome"}};
  };
  auto watching = observer(false, slow);
  watching->observe(assistant::tool_call_start_event("browser", {{"action", "observe"}}));
  watching->observe(assistant::browser_preview_requested_event("owner-1", "heavy"));
  ASSERT_TRUE(tarvo::testing::wait_until([&] { return pictures() >= 3; }, kWait));
  watching->observe(assistant::done_event("Done.", 3, 1, 9));
  std::lock_guard lock(state->mutex);
  // Three pictures and the first failed capture make at least four calls.
  ASSERT_GE(state->limits.size(), 4u);
  EXPECT_EQ(state->limits[0], kBrowserPreviewTimeoutMs);
  EXPECT_GE(state->limits[1], 2 * kBrowserPreviewTimeoutMs) << "twice the limit the first capture ran out of";
  // Below 1800 ms, so this limit comes from doubling the one that ran out and not yet from a
  // finished capture.
  EXPECT_LT(state->limits[1], 2 * static_cast<std::uint64_t>(kCapture.count()));
  for (std::size_t i = 2; i < state->limits.size(); ++i) {
    // sleep_for() never returns early, so a finished capture took 900 ms or more and its double is
    // at least 1800.
    EXPECT_GE(state->limits[i], 2 * static_cast<std::uint64_t>(kCapture.count())) << "call " << i;
    EXPECT_LE(state->limits[i], kBrowserPreviewLongestTimeoutMs) << "call " << i;
  }
}

}  // namespace
}  // namespace tarvo::desktop

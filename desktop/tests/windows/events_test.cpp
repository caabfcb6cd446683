/*
 * Fixes the form and the routing of the events that the program sends to its windows. The payload
 * builders are compared with exact JSON text, and the emitters run against a HeadlessShell that
 * records which event went to which window, or that refuses on request. The last group covers
 * emit_doc_meta_progress, which does two things with one set of counts: it records the progress in
 * the AppState and sends an event. These tests read both places, because either can succeed
 * without the other.
 */
#include "desktop/windows/events.hpp"

#include "desktop/state/app_state.hpp"
#include "desktop/store/shared_store.hpp"
#include "desktop/update/updates.hpp"
#include "desktop/windows/windows.hpp"
#include "platform/shell/shell_headless.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace tarvo::desktop {
namespace {

using platform::HeadlessShell;

// Compares whole strings, so a renamed, added, missing or reordered member fails as surely as a
// wrong value. A change to a payload struct therefore needs its row here changed with it.
TEST(EventPayloads, AreCompactWithMembersInDeclaredOrder) {
  struct Case {
    const char* name;
    // The ordered variant keeps members in the order they were inserted; the plain json type sorts
    // them by name, which would hide the order under test.
    nlohmann::ordered_json payload;
    const char* expected;
  };
  // Some rows fix how absent values look. A missing cause or warning is written as null and its
  // member stays, but path_changed appears only when it is true. The rows with 4294967295 and
  // 18446744073709551615 hold the largest 32-bit and 64-bit unsigned values, which must come out
  // as whole numbers, neither negative nor rounded.
  const Case cases[] = {
      {"pip started", browser_pip_payload(BrowserPipStarted{"book a table", "chrome"}),
       R"({"kind":"started","task":"book a table","provider":"chrome"})"},
      {"pip screenshot", browser_pip_payload(BrowserPipScreenshot{"data:image/png;base64,AA", "edge", "7"}),
       R"({"kind":"screenshot","data_url":"data:image/png;base64,AA","provider":"edge","tab_id":"7"})"},
      {"pip action", browser_pip_payload(BrowserPipAction{"click", "the button", "whatever the sender says"}),
       R"({"kind":"action","action":"click","description":"the button","phase":"whatever the sender says"})"},
      {"pip done", browser_pip_payload(BrowserPipDone{"ok"}), R"({"kind":"done","summary":"ok"})"},
      {"pip aborted", browser_pip_payload(BrowserPipAborted{"stop"}), R"({"kind":"aborted","reason":"stop","cause":null})"},
      {"pip aborted with its cause", browser_pip_payload(BrowserPipAborted{"request failed, try again...", "no_progress"}),
       R"({"kind":"aborted","reason":"request failed, try again...","cause":"no_progress"})"},
      {"scan", scan_progress_payload(ScanProgressEvent{"Docs", 4294967295u, 2, 3, 4, 5, true}),
       R"({"workspace":"Docs","considered":4294967295,"indexed":2,"unchanged":3,"skipped":4,"errors":5,"done":true})"},
      {"cua started", cua_payload(CuaStarted{"say \"hi\""}), R"({"kind":"started","task":"say \"hi\""})"},
      {"cua screenshot", cua_payload(CuaScreenshot{"data:x", 1280, 720}),
       R"({"kind":"screenshot","data_url":"data:x","width":1280,"height":720})"},
      {"cua action", cua_payload(CuaAction{"type", "into the box", CuaActionPhase::completed}),
       R"({"kind":"action","action":"type","description":"into the box","phase":"completed"})"},
      {"cua message", cua_payload(CuaMessage{"größer"}), R"({"kind":"message","text":"größer"})"},
      {"cua confirmation", cua_payload(CuaAwaitingConfirmation{"delete", "irreversible"}),
       R"({"kind":"awaiting_confirmation","description":"delete","reason":"irreversible"})"},
      {"cua approval without warning", cua_payload(CuaAwaitingAppApproval{"app.x", "X", "normal", std::nullopt, true}),
       R"({"kind":"awaiting_app_approval","app_id":"app.x","display_name":"X","risk":"normal","warning":null,"allow_persistent":true})"},
      {"cua done", cua_payload(CuaDone{"all set"}), R"({"kind":"done","summary":"all set"})"},
      {"cua failed", cua_payload(CuaFailed{"no"}), R"({"kind":"failed","reason":"no","cause":null})"},
      {"cua failed with its cause", cua_payload(CuaFailed{"request failed, try again...", "network_timeout"}),
       R"({"kind":"failed","reason":"request failed, try again...","cause":"network_timeout"})"},
      {"cua aborted", cua_payload(CuaAborted{"user"}), R"({"kind":"aborted","reason":"user"})"},
      {"cua request", cua_request_payload(CuaAwaitingConfirmation{"d", "r"}, 18446744073709551615u),
       R"({"kind":"awaiting_confirmation","description":"d","reason":"r","request_id":18446744073709551615})"},
      {"cua app request", cua_request_payload(CuaAwaitingAppApproval{"a", "A", "elevated", "careful", false}, 1),
       R"({"kind":"awaiting_app_approval","app_id":"a","display_name":"A","risk":"elevated","warning":"careful","allow_persistent":false,"request_id":1})"},
      {"history changed", history_changed_payload({.conversation_id = 7, .origin = "main"}),
       R"({"conversation_id":7,"deleted":false,"origin":"main"})"},
      {"history deleted", history_changed_payload({.conversation_id = 8, .deleted = true, .origin = "spotlight"}),
       R"({"conversation_id":8,"deleted":true,"origin":"spotlight"})"},
      {"history path changed",
       history_changed_payload({.conversation_id = -1, .origin = "main", .path_changed = true}),
       R"({"conversation_id":-1,"deleted":false,"origin":"main","path_changed":true})"},
      {"doc meta",
       doc_meta_progress_payload(DocMetaProgress{.candidates = 9,
                                                 .classified = 1,
                                                 .errors = 2,
                                                 .model = "m",
                                                 .skipped_cached = 3,
                                                 .unavailable = 4,
                                                 .workspace = "W"}),
       R"({"candidates":9,"classified":1,"errors":2,"model":"m","skipped_cached":3,"unavailable":4,"workspace":"W"})"},
  };
  for (const auto& c : cases) {
    // Names the row in a failure message, since the rows share one assertion.
    SCOPED_TRACE(c.name);
    // dump() without an indent writes no spaces or line breaks, which is the compact form the
    // expected texts have.
    EXPECT_EQ(c.payload.dump(), c.expected);
  }
}

TEST(EventNames, FifteenDistinctNamesTheShellAccepts) {
  const std::vector<std::string_view> names = {
      kAccountStateChangedEvent, kBrowserPipEvent,    kCaptureShortcutEvent,      kChatStreamEvent,
      kCuaEvent,                 kDocMetaProgressEvent, kEmbedProgressEvent,      kHistoryChangedEvent,
      kMainTabEvent,             kScanProgressEvent,  kShortcutCaptureReadyEvent, kShortcutsChangedEvent,
      kSpotlightResetEvent,      kUpdateStatusEvent,  kWorkspaceCatalogChangedEvent,
  };
  // A set drops duplicates, so two constants with the same text would leave it smaller than the
  // list.
  EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()).size(), names.size());
  for (auto name : names) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(name.starts_with("tarvo://"));
    // The prefix alone is not enough: the shell has its own rule for event names, and the full
    // name with its colon and slashes must pass it.
    EXPECT_TRUE(platform::is_valid_event_name(name));
  }
}

// No event loop is running here, so the emitters must reach the record without one. The four calls
// are recorded in the order they are made, and the indexes below rely on that.
TEST(Emitters, ReachTheirTargetsOnly) {
  HeadlessShell shell(window_configs());
  ASSERT_TRUE(emit_chat_stream_event(shell, kSpotlightWindow, {{"delta", "x"}}));
  ASSERT_TRUE(emit_main_tab(shell, "workspaces"));
  ASSERT_TRUE(emit_shortcuts_changed(shell));
  ASSERT_TRUE(emit_cua_event(shell, CuaDone{"ok"}));

  const auto events = shell.recorded_events();
  // Stops here if an event is missing, since the lines below index up to events[3].
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].event, kChatStreamEvent);
  EXPECT_EQ(events[0].delivered_to, (std::vector<std::string>{"spotlight"}));
  EXPECT_EQ(events[1].event, kMainTabEvent);
  EXPECT_EQ(events[1].delivered_to, (std::vector<std::string>{"main"}));
  // The tab name travels as a bare JSON string, quotes included, not as a member of an object.
  EXPECT_EQ(events[1].payload_text, R"("workspaces")");
  EXPECT_EQ(events[2].event, kShortcutsChangedEvent);
  // An event without data still carries a payload, the JSON null.
  EXPECT_EQ(events[2].payload_text, "null");
  // Shortcut changes go to all three windows, unlike the two events before, which reach one window
  // each.
  EXPECT_EQ(events[2].delivered_to.size(), 3u);
  EXPECT_EQ(events[3].event, kCuaEvent);
}

TEST(Emitters, HandTheShellsRefusalBack) {
  HeadlessShell shell(window_configs());
  // The failure stays set until it is cleared, so it meets both emitters below.
  shell.set_failure(HeadlessShell::Operation::emit, "web view gone");
  EXPECT_EQ(emit_scan_progress(shell, ScanProgressEvent{}).error(), "web view gone");
  EXPECT_EQ(emit_cua_task_event(shell, CuaMessage{"m"}).error(), "web view gone");
}

// Gives each test a shell without a running loop and an AppState over a new store in a temporary
// directory, so no progress is left over from another test.
class DocMetaProgressTest : public ::testing::Test {
 protected:
  DocMetaProgressTest() : shell_(window_configs()) {
    auto store = store::open_store_at(dir_ / "tarvo.db");
    // Thrown because a gtest ASSERT cannot be used in a constructor; the exception makes the test
    // fail before its body runs.
    if (!store) throw std::runtime_error("the test store did not open");
    state_ = std::make_unique<AppState>(SharedStore(std::move(*store)), nullptr);
  }

  // Declared first and so destroyed last: the state with its open store goes away before the
  // directory that holds the database file.
  tarvo::testing::TempDir dir_;
  HeadlessShell shell_;
  std::unique_ptr<AppState> state_;
};

// All 10 candidates are accounted for without the model, 6 cached and 4 unavailable, so nothing
// was classified and nothing failed. Such a run must leave the workspace at the neutral progress,
// as if it had not taken place.
TEST_F(DocMetaProgressTest, RunsWithoutModelWorkSendAndRecordNothing) {
  emit_doc_meta_progress(shell_, state_.get(), "Docs",
                         DocMetaJobCounts{.candidates = 10, .skipped_cached = 6, .unavailable = 4, .model = "m"});
  EXPECT_TRUE(shell_.recorded_events().empty());
  EXPECT_EQ(automatic_index_status_snapshot(*state_->progress, "Docs"), neutral_index_progress());
}

// One classified document is enough to make the run count. The 11 candidates are 1 classified, 6
// cached and 4 unavailable.
TEST_F(DocMetaProgressTest, ARunWithModelWorkIsRecordedAndSent) {
  emit_doc_meta_progress(
      shell_, state_.get(), "Docs",
      DocMetaJobCounts{
          .candidates = 11, .classified = 1, .skipped_cached = 6, .errors = 0, .unavailable = 4, .model = "m"});
  const auto events = shell_.recorded_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, kDocMetaProgressEvent);
  EXPECT_EQ(
      events[0].payload_text,
      R"({"candidates":11,"classified":1,"errors":0,"model":"m","skipped_cached":6,"unavailable":4,"workspace":"Docs"})");
  // Cached and unavailable documents count as processed too: 1 + 6 + 4 gives 11 of 11, where
  // counting the classified one alone would leave the progress at 1.
  const auto progress = automatic_index_status_snapshot(*state_->progress, "Docs");
  EXPECT_EQ(progress.stage, "metadata");
  EXPECT_EQ(progress.processed, 11u);
  EXPECT_EQ(progress.total, 11u);
}

// The call hands no error back, so the recorded progress is the evidence. One of 2 candidates was
// classified, and processed stands at 1 although the window was not told.
TEST_F(DocMetaProgressTest, AFailedEmissionDoesNotStopTheJob) {
  shell_.set_failure(HeadlessShell::Operation::emit, "gone");
  emit_doc_meta_progress(shell_, state_.get(), "Docs", DocMetaJobCounts{.candidates = 2, .classified = 1});
  EXPECT_EQ(automatic_index_status_snapshot(*state_->progress, "Docs").processed, 1u);
}

}  // namespace
}  // namespace tarvo::desktop

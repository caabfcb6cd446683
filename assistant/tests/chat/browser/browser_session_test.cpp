/*
 * Pins how a chat turn names its browser session and how that session is stopped when the turn
 * ends or its conversation is deleted. Owner keys are rebuilt by hand and compared with what
 * turn_session_owner_key returns. The clean-up tests pass a recording callable in place of the
 * bridge, so they can count the stop requests and read their fields. One test also lets a clean-up
 * run against the real bridge, then reads the timing events and the program log back from disk.
 */
#include "assistant/chat/browser/browser_session.hpp"

#include "documents/tests/timing/manual_timing_clock.hpp"
#include "common/config_env.hpp"
#include "common/logging/logging.hpp"
#include "common/crypto/sha256.hpp"
#include "store/migrate.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace tarvo::assistant {
namespace {

using nlohmann::json;

struct SentRequest {
  std::string owner_key;
  std::string method;
  json params;
};

// Plays the browser bridge: records each request and answers with `answer`.
struct RecordingBridge {
  // Shared with the callables that request() hands out, so whatever is sent through them shows up
  // here in the test.
  std::shared_ptr<std::vector<SentRequest>> sent = std::make_shared<std::vector<SentRequest>>();
  tl::expected<json, std::string> answer = json{{"stopped", true}};

  // Copies the answer into the callable at this moment but shares the sent list. A test that
  // changes answer must call request() again for the new one to take effect.
  BrowserRequest request() const {
    return [sent = sent, answer = answer](std::string_view owner_key, std::string_view method, const json& params,
                                          const BrowserRequestCallback& callback) {
      EXPECT_TRUE(callback);
      sent->push_back({std::string(owner_key), std::string(method), params});
      return answer;
    };
  }
};

// EXPECT is used here because gtest's ASSERT macros need a function that returns void.
store::Store open_migrated(const std::filesystem::path& file) {
  auto store = store::open_store_at(file);
  EXPECT_TRUE(store) << store.error().message();
  EXPECT_TRUE(store::migrate_store(*store));
  return std::move(*store);
}

// Joins chat-, the first 20 hex digits of the scope's SHA-256, a dash and the id. For id -5 that
// makes 5 + 20 + 1 + 2 = 28 characters.
std::string expected_key(std::string_view scope, std::string_view conversation) {
  return "chat-" + common::sha256_hex(scope).substr(0, 20) + "-" + std::string(conversation);
}

TEST(TurnSessionOwnerKey, NamesTheStoreAndTheConversation) {
  tarvo::testing::TempDir dir;
  store::Store store = open_migrated(dir / "tarvo.db");
  store::Store other = open_migrated(dir / "other.db");

  const TurnBrowserSession session = turn_session_owner_key(store, -5);
  // The scope is the path of the store's file, so the same conversation id in another store gives
  // another key.
  EXPECT_EQ(session.owner_key, expected_key((dir / "tarvo.db").string(), "-5"));
  // Written out: the minus sign of the id follows the separator.
  ASSERT_EQ(session.owner_key.size(), 28u) << session.owner_key;
  EXPECT_TRUE(session.owner_key.starts_with("chat-") && session.owner_key.ends_with("--5")) << session.owner_key;
  // Covers the 20 digest characters at indexes 5 to 24; upper-case hex digits would fail. The size
  // assertion above keeps these iterators in range.
  EXPECT_TRUE(std::all_of(session.owner_key.begin() + 5, session.owner_key.begin() + 25,
                          [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
      << session.owner_key;
  EXPECT_FALSE(session.browser_used);
  EXPECT_FALSE(session.cleaned_up);

  EXPECT_EQ(turn_session_owner_key(store, -5).owner_key, session.owner_key) << "the next turn of the conversation";
  EXPECT_NE(turn_session_owner_key(other, -5).owner_key, session.owner_key) << "another store";
  EXPECT_EQ(turn_session_owner_key(store, 42).owner_key, expected_key((dir / "tarvo.db").string(), "42"));
}

TEST(TurnSessionOwnerKey, AnUnreadableNamespaceFallsBackToTheProcess) {
  // No file and no settings table: the namespace cannot be read.
  auto store = store::open_store_at(":memory:");
  ASSERT_TRUE(store) << store.error().message();
  // With the process id as scope, the key stays the same for the life of the process but differs
  // from that of another process running beside it.
  EXPECT_EQ(turn_session_owner_key(*store, 3).owner_key, expected_key("process-" + std::to_string(::getpid()), "3"));
}

class BrowserTaskCleanupTest : public ::testing::Test {
 protected:
  TurnBrowserSession session(bool browser_used) {
    return TurnBrowserSession{"chat-0123456789abcdef0123-9", browser_used, false};
  }

  tarvo::testing::TempDir dir_;
  RecordingBridge bridge_;
};

TEST_F(BrowserTaskCleanupTest, ATurnThatUsedTheBrowserStopsItsSessionOnce) {
  TurnBrowserSession used = session(true);
  browser_task_cleanup(used, bridge_.request());
  ASSERT_EQ(bridge_.sent->size(), 1u);
  EXPECT_EQ((*bridge_.sent)[0].owner_key, "chat-0123456789abcdef0123-9");
  EXPECT_EQ((*bridge_.sent)[0].method, "browser.stop_session");
  EXPECT_EQ((*bridge_.sent)[0].params, json::object());
  EXPECT_TRUE(used.cleaned_up);

  // The flag that blocks a second request lives in the session object, so it has to be the same
  // object that was passed before.
  browser_task_cleanup(used, bridge_.request());
  EXPECT_EQ(bridge_.sent->size(), 1u) << "a second clean-up sends nothing";

  TurnBrowserSession unused = session(false);
  browser_task_cleanup(unused, bridge_.request());
  EXPECT_EQ(bridge_.sent->size(), 1u) << "a turn without the browser sends nothing";
  // The flag is set even though nothing was sent, which is why turning browser_used on afterwards
  // brings no stop request about.
  EXPECT_TRUE(unused.cleaned_up);
  unused.browser_used = true;  // used only after its clean-up
  browser_task_cleanup(unused, bridge_.request());
  EXPECT_EQ(bridge_.sent->size(), 1u);
}

TEST_F(BrowserTaskCleanupTest, TheStopIsTimedAndAFailureIsLoggedAndEndsTheStageInterrupted) {
  const auto program_log = dir_ / "program.log";
  common::init_logging({.log_file = program_log});
  documents::testing::DiagnosticsCapture diagnostics;
  auto handle = documents::task_timing_open(dir_ / "logs", "chat", 9, "gpt-test", {nullptr, documents::kHeartbeatPeriod, diagnostics.sink()});
  {
    // Clean-up is given no timing log; it writes to the one made current here, so both calls must
    // stay inside this scope.
    auto scope = documents::task_timing_set_current(handle.log());
    TurnBrowserSession stopped = session(true);
    browser_task_cleanup(stopped, bridge_.request());
    // The real bridge with no browser connected: nothing to stop.
    common::ConfigEnv::instance().reset_for_tests({{"TARVO_BROWSER_RUNTIME_DIR", (dir_ / "runtime").string()}});
    // The runtime directory now lies below the test's own temporary directory, so the real request
    // finds no host and fails.
    TurnBrowserSession failed = session(true);
    browser_task_cleanup(failed, browser_request);
    // The settings belong to the whole process, so the override is taken away again for the tests
    // that follow.
    common::ConfigEnv::instance().reset_for_tests({});
    EXPECT_TRUE(failed.cleaned_up);
  }
  handle.finish("ok");
  // Flushed before the file is read, or lines still buffered could be missing from it.
  common::flush_logs();
  common::init_logging();

  const auto folder = documents::task_timing_folder(*handle.log());
  ASSERT_TRUE(folder);
  const auto events = documents::testing::read_events(*folder / documents::kEventsFileName);
  const auto starts = documents::testing::events_named(events, "stage.start");
  const auto ends = documents::testing::events_named(events, "stage.end");
  ASSERT_EQ(starts.size(), 2u);
  ASSERT_EQ(ends.size(), 2u);
  for (const auto& start : starts) {
    EXPECT_EQ(start["data"]["stage"], "browser.close_task_tabs");
    EXPECT_EQ(start["data"]["metadata"], json::object());
  }
  // Events keep the order of the calls: the first end belongs to the answered stop, the second to
  // the failed one. Both sessions count as cleaned up, so a failed stop is not tried again.
  EXPECT_EQ(ends[0]["data"]["outcome"], "ok");
  EXPECT_EQ(ends[1]["data"]["outcome"], "interrupted");
  const std::string log = documents::testing::read_text(program_log);
  EXPECT_NE(log.find("browser task cleanup failed error=browser operation failed: "), std::string::npos) << log;
  EXPECT_NE(log.find("browser_control_no_target"), std::string::npos) << log;
}

TEST_F(BrowserTaskCleanupTest, ADeletedConversationsStopIgnoresTheAnswer) {
  // Works from the bare owner key, so no browser_used or cleaned_up flag decides whether the stop
  // goes out.
  browser_session_stop_task("chat-abc-1", bridge_.request());
  bridge_.answer = tl::unexpected(std::string("extension gone"));
  browser_session_stop_task("chat-abc-2", bridge_.request());
  ASSERT_EQ(bridge_.sent->size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ((*bridge_.sent)[i].owner_key, "chat-abc-" + std::to_string(i + 1));
    EXPECT_EQ((*bridge_.sent)[i].method, "browser.stop_session");
    EXPECT_EQ((*bridge_.sent)[i].params, json::object());
  }
}

}  // namespace
}  // namespace tarvo::assistant

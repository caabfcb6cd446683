// A chat turn's computer-use host against the headless shell, a store of its
// own and the slots the front end's confirmation command answers through:
// the start of a run, the requests the user sees with their ids, the
// answers that come back, and the ways a wait ends without one.

#include "desktop/computer_use/cua_turn_host.hpp"

#include "cua/client/approvals/app_approval.hpp"
#include "desktop/chat/chat_controller.hpp"
#include "desktop/computer_use/escape_shortcut.hpp"
#include "desktop/windows/windows.hpp"
#include "memory/app_settings.hpp"
#include "platform/shell/shell_headless.hpp"
#include "store/migrate.hpp"
#include "tests/support/logged_warnings.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wait.hpp"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::desktop {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Decision = ConfirmationDecision;

// Longer than any wait of the host can be when it works.
constexpr auto kPatience = 20s;

// Uses EXPECT because gtest's fatal ASSERT macros return without a value and do not compile in a
// function that returns one.
SharedStore open_test_store(const std::filesystem::path& folder) {
  auto opened = store::open_store_at(folder / "tarvo.db");
  EXPECT_TRUE(opened) << opened.error().message();
  EXPECT_TRUE(store::migrate_store(*opened));
  return SharedStore(std::move(*opened));
}

// The id and path must stay the same as in approval_key(). If they differ, the tests store and
// look for answers under another key than the one for this application.
cua_client::AppInfo editor(bool allow_persistent, std::optional<std::string> warning = std::nullopt) {
  return cua_client::AppInfo{.id = "org.gnome.gedit",
                             .display_name = "Text Editor",
                             .path = "/usr/bin/gedit",
                             .risk = cua_client::AppRisk::kElevated,
                             .warning = std::move(warning),
                             .allow_persistent_approval = allow_persistent};
}

class CuaTurnHostTest : public ::testing::Test {
 protected:
  CuaTurnHostTest() : shell_(window_configs()), store_(open_test_store(folder_.path())) {
    loop_ = std::make_unique<platform::EventLoopThread>(shell_);
  }
  // The loop thread works on the shell, so it has to end while the shell is still there.
  ~CuaTurnHostTest() override { loop_.reset(); }

  // The host is the last member, so it is destroyed before the token and the session state it was
  // built with.
  struct Turn {
    assistant::ChatCancellation cancellation;
    SharedComputerUseSessionState state = make_computer_use_session_state();
    std::unique_ptr<CuaTurnHost> host;
  };

  // Turns made here share the shell, the store, the slots and the presentation, but each has its
  // own token and session state. That is how two turns of one test can compete for the same slot.
  // The run does not begin until the host gets CuaStarted.
  std::unique_ptr<Turn> turn(std::string label = "main", std::optional<std::string> stream_id = std::nullopt) {
    auto made = std::make_unique<Turn>();
    made->host = std::make_unique<CuaTurnHost>(CuaTurnHostParts{.shell = shell_,
                                                                .window_label = std::move(label),
                                                                .stream_id = std::move(stream_id),
                                                                .store = store_,
                                                                .cancellation = made->cancellation,
                                                                .state = made->state,
                                                                .slots = slots_,
                                                                .presentation = presentation_});
    return made;
  }
  // The turn slot must be free when this is called. A start that finds another run in the slot is
  // refused and leaves the state inactive, which the check here reports. Tests that start a second
  // run therefore end or reset the first one.
  std::unique_ptr<Turn> started_turn() {
    auto made = turn();
    made->host->on_cua_event(CuaStarted{"write hi"});
    EXPECT_TRUE((*made->state->lock())->active);
    return made;
  }

  // The "tarvo://cua" payloads so far that ask the user something.
  std::vector<nlohmann::ordered_json> requests() const {
    std::vector<nlohmann::ordered_json> found;
    for (const auto& event : shell_.recorded_events()) {
      // The "started" event has no request_id and is left out. Confirmations and application
      // approvals both stay, in the order they were sent.
      if (event.event == kCuaEvent && event.payload.contains("request_id")) found.push_back(event.payload);
    }
    return found;
  }
  // Waits for the request after the first `seen` ones.
  nlohmann::ordered_json next_request(std::size_t seen) const {
    // Waits on the number of requests, because the host posts them from another thread. A caller
    // takes the number before it triggers the request, so with 2 seen it gets found[2], the third.
    // After a timeout the result is an empty value instead of an index past the end.
    EXPECT_TRUE(testing::wait_until([&] { return requests().size() > seen; }, kPatience));
    const auto found = requests();
    return found.size() > seen ? found[seen] : nlohmann::ordered_json();
  }
  // A failed read and an absent key both come back as none.
  std::optional<std::string> stored(const std::string& key) {
    auto store = store_.lock();
    auto value = memory::get_app_setting((*store)->connection, key);
    return value ? *value : std::nullopt;
  }
  void store_setting(const std::string& key, const std::string& value) {
    auto store = store_.lock();
    ASSERT_TRUE(memory::set_app_setting((*store)->connection, key, value));
  }
  // Built from the id and the path alone. Name, risk, warning and the persistence flag play no
  // part in the key, so the cases can vary the flag and still meet the same stored answer.
  static std::string approval_key() {
    return std::string(kAppAllowSettingPrefix) + cua_client::app_approval_digest({.id = "org.gnome.gedit", .path = "/usr/bin/gedit"});
  }

  // The order of these members matters. The store's file lies in folder_ and the loop runs on
  // shell_, so each is declared after what it needs and destroyed before it.
  tarvo::testing::TempDir folder_;
  platform::HeadlessShell shell_;
  WindowPresentation presentation_;
  ComputerUseSlots slots_;
  SharedStore store_;
  std::unique_ptr<platform::EventLoopThread> loop_;
};

TEST_F(CuaTurnHostTest, AStartTakesTheSlotAndEscapeOnceAndTheRequestIdsCountFromOne) {
  auto running = started_turn();
  // A repeated start within the same run must not announce the run again, so the count below stays
  // at one.
  running->host->on_cua_event(CuaStarted{"again"});
  std::size_t started = 0;
  for (const auto& event : shell_.recorded_events()) started += event.event == kCuaEvent && event.payload["kind"] == "started";
  EXPECT_EQ(started, 1u);
  EXPECT_TRUE(shell_.is_shortcut_registered(escape_shortcut()));
  {
    auto slot = slots_.active_turn.lock();
    EXPECT_TRUE((*slot)->registered && (*slot)->running);
    EXPECT_TRUE((*slot)->cancellation == running->cancellation);
  }

  // Nobody answers the first request, so the second takes its place in the slot. Id 1 is then
  // refused and id 2 accepted.
  running->host->on_cua_event(CuaAwaitingConfirmation{"pressKey in Text Editor", "modifier + delete"});
  running->host->on_cua_event(CuaAwaitingConfirmation{"pressKey in Text Editor", "again"});
  const auto asked = requests();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0]["request_id"], 1);
  EXPECT_EQ(asked[0]["kind"], "awaiting_confirmation");
  EXPECT_EQ(asked[1]["request_id"], 2);
  // The earlier request is no longer the one waiting.
  EXPECT_EQ(computer_use_confirm(slots_, true, std::nullopt, 1).error(), kConfirmationNotPending);
  // The answer is stored before the wait begins, so wait_for_confirmation() finds it and this test
  // needs no second thread.
  ASSERT_TRUE(computer_use_confirm(slots_, true, std::nullopt, 2));
  EXPECT_TRUE(running->host->wait_for_confirmation());

  // Names the same token, state and slots as the host, so ending this session ends the host's run
  // and gives back both Escape and the turn slot.
  ComputerUseSession session{.shell = &shell_, .window_label = "main", .cancellation = running->cancellation,
                             .state = running->state, .slots = &slots_};
  end_computer_use_session_ui(session, false, "done");
  EXPECT_FALSE(shell_.is_shortcut_registered(escape_shortcut()));
  EXPECT_FALSE((*slots_.active_turn.lock())->registered);
  // Ids go on counting in the next run.
  auto next = started_turn();
  // This is a new host with a new state, yet its first request gets id 3 after 1 and 2. A late
  // answer meant for the earlier run therefore cannot match a request of this one.
  next->host->on_cua_event(CuaAwaitingConfirmation{"click in Text Editor", "x"});
  EXPECT_EQ(requests().back()["request_id"], 3);
}

TEST_F(CuaTurnHostTest, ASecondTurnStartingWhileOneRunsIsCancelledAndToldSo) {
  auto first = started_turn();
  auto second = turn("spotlight", "stream-2");
  // The slot belongs to the first turn. The refused start cancels its own token and leaves its
  // state inactive, while the slot keeps the first turn's token.
  second->host->on_cua_event(CuaStarted{"other"});
  EXPECT_TRUE(second->cancellation.is_cancelled());
  EXPECT_FALSE(first->cancellation.is_cancelled());
  EXPECT_FALSE((*second->state->lock())->active);
  EXPECT_TRUE((*slots_.active_turn.lock())->cancellation == first->cancellation);
  std::vector<std::string> stream;
  for (const auto& event : shell_.recorded_events()) {
    // The refusal goes to the window of the refused turn with that turn's stream id, so the chat
    // there can end with an error. The first turn's window is "main" and gets nothing of it.
    if (event.event == kChatStreamEvent && event.target == "spotlight") stream.push_back(event.payload_text);
  }
  EXPECT_EQ(stream, std::vector<std::string>{R"({"kind":"error","message":"已有一个 Computer Use 会话正在运行，此次重复调用已忽略。","stream_id":"stream-2"})"});
}

TEST_F(CuaTurnHostTest, ApprovalsAnsweredStoredAndTakenFromTheSettings) {
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    bool allow_persistent;
    std::optional<std::string> persist;  // the user's answer; none: nobody is asked
    Decision expected;
    std::optional<std::string> stored_after;
  };
  // A stored answer counts only if it is exactly "always" and the application allows lasting
  // approval, so "Always" or a disallowed application leads to a question. An "always" answer for
  // a disallowed application is lowered to a single approval and nothing is written. A stored
  // value that was not used stays as it was.
  const Case cases[] = {
      {"always, not persistent", std::nullopt, false, "always", Decision::approved, std::nullopt},
      {"always, persistent", std::nullopt, true, "always", Decision::approved_always, "always"},
      {"once", std::nullopt, true, "once", Decision::approved, std::nullopt},
      {"stored always", "always", true, std::nullopt, Decision::approved_always, "always"},
      {"stored in another case", "Always", true, "once", Decision::approved, "Always"},
      {"stored but not persistent", "always", false, "once", Decision::approved, "always"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      auto store = store_.lock();
      // The cases share one application and so one key. Without this, the "always" written by the
      // second case would answer the third.
      ASSERT_TRUE(memory::delete_app_settings_with_prefix((*store)->connection, kAppAllowSettingPrefix));
    }
    if (c.stored) store_setting(approval_key(), *c.stored);
    auto running = started_turn();
    // The shell keeps the events of the earlier cases, so each case counts from here.
    const std::size_t seen = requests().size();
    // approve_application() blocks until there is a decision, so it runs on its own thread and
    // this one plays the user. The future is declared after the turn, and its destructor waits for
    // the thread, so the host outlives the call even when a check leaves the test early.
    auto decided = std::async(std::launch::async, [&] { return running->host->approve_application(editor(c.allow_persistent)); });
    if (c.persist) {
      const auto asked = next_request(seen);
      EXPECT_EQ(asked["kind"], "awaiting_app_approval");
      EXPECT_EQ(asked["allow_persistent"], c.allow_persistent);
      // The ids go on counting across the cases, so the answer takes its id from the event.
      EXPECT_TRUE(computer_use_confirm(slots_, true, c.persist, asked["request_id"].get<std::uint64_t>()));
    }
    // get() has no time limit, so the bounded wait comes first and turns a hanging host into a
    // failure.
    ASSERT_EQ(decided.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(decided.get(), c.expected);
    EXPECT_EQ(requests().size(), seen + (c.persist ? 1 : 0));
    EXPECT_EQ(stored(approval_key()), c.stored_after);
    // Frees the turn slot. The next case starts a new turn and would otherwise be refused as a
    // second run.
    reset_computer_use_confirmation(slots_);
  }
}

TEST_F(CuaTurnHostTest, TheApprovalEventNamesTheAppAndAMissingWarningIsNull) {
  auto running = started_turn();
  auto decided = std::async(std::launch::async, [&] { return running->host->approve_application(editor(true)); });
  const auto asked = next_request(0);
  // Compares the whole text, so the order of the keys and the explicit null are checked along with
  // the values.
  EXPECT_EQ(asked.dump(), R"({"kind":"awaiting_app_approval","app_id":"org.gnome.gedit","display_name":"Text Editor",)"
                          R"("risk":"elevated","warning":null,"allow_persistent":true,"request_id":1})");
  // A denial stops the turn, so the approval ends as interrupted.
  const std::string interrupted = "Computer Use application approval interrupted by abort app_id=org.gnome.gedit";
  // Lines logged earlier in this process may count too, so the test looks at the growth and not at
  // the total.
  const std::size_t before = testing::warnings_ending_with(interrupted);
  ASSERT_TRUE(computer_use_confirm(slots_, false, std::nullopt, 1));
  ASSERT_EQ(decided.wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(decided.get(), Decision::denied);
  EXPECT_TRUE(running->cancellation.is_cancelled());
  EXPECT_EQ(testing::warnings_ending_with(interrupted), before + 1);
}

TEST_F(CuaTurnHostTest, ACancellationThatWakesNobodyStillEndsTheWaits) {
  const std::string interrupted = "Computer Use application approval interrupted by abort app_id=org.gnome.gedit";
  {
    auto running = started_turn();
    const std::size_t before = testing::warnings_ending_with(interrupted);
    auto decided = std::async(std::launch::async, [&] { return running->host->approve_application(editor(false)); });
    // Waits until the request is out, so that the cancellation meets an approval that has already
    // asked.
    next_request(0);
    // Straight on the token: neither the wake counter nor the slot is told.
    assistant::chat_cancellation_request(running->cancellation);
    ASSERT_EQ(decided.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(decided.get(), Decision::denied);
    EXPECT_EQ(testing::warnings_ending_with(interrupted), before + 1);
  }
  // Empties the slot the first run took, so the next start is accepted.
  reset_computer_use_confirmation(slots_);
  {
    auto running = started_turn();
    running->host->on_cua_event(CuaAwaitingConfirmation{"pressKey in Text Editor", "quits"});
    auto confirmed = std::async(std::launch::async, [&] { return running->host->wait_for_confirmation(); });
    // This may happen before or after the other thread begins to wait. Both orders must end with
    // false.
    assistant::chat_cancellation_request(running->cancellation);
    ASSERT_EQ(confirmed.wait_for(kPatience), std::future_status::ready);
    EXPECT_FALSE(confirmed.get());
  }
}

TEST_F(CuaTurnHostTest, ARequestOutsideAnActiveRunIsDeniedAtOnce) {
  const std::string dropped = "Computer Use request not shown outside an active run; denied kind=awaiting_app_approval";
  auto idle = turn();
  std::size_t before = testing::warnings_ending_with(dropped);
  EXPECT_EQ(idle->host->approve_application(editor(false)), Decision::denied);
  idle->host->on_cua_event(CuaAwaitingConfirmation{"click", "x"});
  EXPECT_FALSE(idle->host->wait_for_confirmation());
  // Two requests were dropped but the count grows by one, because the text ends with the
  // approval's kind and the confirmation does not match it.
  EXPECT_EQ(testing::warnings_ending_with(dropped), before + 1);

  auto ended = started_turn();
  ComputerUseSession session{.shell = &shell_, .window_label = "main", .cancellation = ended->cancellation,
                             .state = ended->state, .slots = &slots_};
  end_computer_use_session_ui(session, false, "done");
  before = testing::warnings_ending_with(dropped);
  EXPECT_EQ(ended->host->approve_application(editor(false)), Decision::denied);
  EXPECT_EQ(testing::warnings_ending_with(dropped), before + 1);
  EXPECT_TRUE(requests().empty());
  // A denial by the user stops the turn, as the tests above show. This denial comes from the host
  // and leaves the token alone.
  EXPECT_FALSE(ended->cancellation.is_cancelled());
}

TEST_F(CuaTurnHostTest, EscapeHeldElsewhereLeavesTheRunGoingWithAWarning) {
  shell_.mark_shortcut_taken(escape_shortcut());
  // The trial registration fails because the key is marked as taken, and its error text completes
  // the line expected from the host. The test thus does not repeat the shell's wording.
  const std::string warning =
      std::string(kEscapeUnavailable) + " error=" + shell_.register_shortcut(escape_shortcut()).error();
  const std::size_t before = testing::warnings_ending_with(warning);
  auto running = started_turn();
  EXPECT_EQ(testing::warnings_ending_with(warning), before + 1);
  EXPECT_FALSE(running->cancellation.is_cancelled());
  EXPECT_FALSE((*running->state->lock())->escape->registered());
  // "started" is still the last event, so the failed registration shows in the log and not in the
  // front end.
  EXPECT_EQ(shell_.recorded_events().back().payload_text, R"({"kind":"started","task":"write hi"})");
}

}  // namespace
}  // namespace tarvo::desktop

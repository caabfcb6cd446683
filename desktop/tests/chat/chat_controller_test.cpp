/*
 * Sends chat_send and chat_stop through the real dispatcher and checks the answers, the history
 * events, the timing logs and the record of running chats. A command is posted to the shell's loop
 * thread, handed to the dispatcher with its task pool, and answered through a promise whose future
 * the test holds. The turn itself is played by TestTurns, which blocks until the test releases its
 * window or the chat is stopped, so a test can hold a chat midway and look at the shared state.
 * Two tests at the end leave the commands aside and check the signal of a discarded RunningChat
 * and the closing event of the computer-use interface.
 */
#include "desktop/chat/chat_controller.hpp"

#include "common/json/json_reader.hpp"
#include "common/json/json_writer.hpp"
#include "common/concurrency/task_pool.hpp"
#include "desktop/commands/dispatcher.hpp"
#include "desktop/state/app_state.hpp"
#include "desktop/tests/commands/dispatch_fixture.hpp"
#include "desktop/windows/events.hpp"
#include "platform/shell/shell_headless.hpp"
#include "store/migrate.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tarvo::desktop {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::Answer;
using testing::json_string;

// Limit for waits that should succeed. It also bounds the blocked turns, so a turn that is not
// released ends late instead of hanging the run.
constexpr auto kPatience = 20s;
// Long enough for a wrong early answer to show.
constexpr auto kNoAnswerYet = 300ms;

Answer error(std::string_view text) { return Answer{false, json_string(text)}; }

// What the test turn saw of one turn.
struct SeenTurn {
  std::string origin;
  std::optional<std::string> stream_id;
  std::string model;
  std::string user_text;
  bool spotlight = false;
  bool same_token = false;  // the body's and preparation's tokens are one
};

// Turn preparation for the controller: each turn waits until its window is
// let go or the turn is cancelled. A cancelled turn reports that it saw the
// stop and waits to be let go again, then answers like a stopped turn: a
// stored partial answer, as the turn engine returns it.
class TestTurns {
 public:
  // Runs on the command threads, possibly for two windows at once. The one mutex guards every
  // member, and both waits give it up, so turns do not block each other or the test.
  ChatTurnResult run(store::Store&, ChatTurnJob& job) {
    const TurnRequest& request = job.request;
    std::unique_lock lock(mutex_);
    // Recorded before the wait, so that wait_entered() tells the test a turn is now being held.
    seen_.push_back(SeenTurn{request.origin_label, request.stream_id, request.chat_model, request.user_text,
                             request.spotlight, request.cancellation == job.cancellation});
    changed_.notify_all();
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    // Returns on a release, on a stop request or at the deadline. The result is not used, because
    // the token is asked right after: a turn both released and stopped counts as stopped.
    changed_.wait_until(lock, request.cancellation.stop_token(), deadline,
                        [&] { return released_.contains(request.origin_label); });
    if (request.cancellation.is_cancelled()) {
      ++stops_seen_;
      changed_.notify_all();
      // This wait takes no stop token. The stop has already been requested, so a wait on the token
      // would end at once and the turn could not be held.
      changed_.wait_until(lock, deadline, [&] { return stopped_released_; });
      // Ids are given out under the lock as turns end, not as they start, so a turn that overtakes
      // another gets the lower id.
      return chat_send_body_value({next_conversation_++, "Partial.\n\nStopped. Work may be incomplete.", "gpt-test"});
    }
    // Comes after the stop check, so a failure set earlier in the test does not change how a
    // stopped turn ends.
    if (failure_) return tl::unexpected(*failure_);
    return chat_send_body_value({next_conversation_++, "answer to " + request.user_text, request.chat_model});
  }

  // A label stays released. A release before the send lets the turn straight through, and so do
  // all later turns of that window.
  void release(const std::string& label) {
    std::lock_guard lock(mutex_);
    released_.insert(label);
    changed_.notify_all();
  }
  void release_stopped() {
    std::lock_guard lock(mutex_);
    stopped_released_ = true;
    changed_.notify_all();
  }
  void fail_with(std::string text) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(text);
  }
  bool wait_entered(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return seen_.size() >= count; });
  }
  // Counts turns that noticed a stop, not stop commands: two stops of one chat still make one.
  bool wait_stops_seen(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return stops_seen_ >= count; });
  }
  std::vector<SeenTurn> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  std::mutex mutex_;
  // The _any variant is needed because std::condition_variable has no wait that takes a stop
  // token.
  std::condition_variable_any changed_;
  std::vector<SeenTurn> seen_;
  std::set<std::string> released_;
  bool stopped_released_ = false;
  int stops_seen_ = 0;
  std::optional<std::string> failure_;
  std::int64_t next_conversation_ = 1;
};

// The two commands behind the real dispatcher, over a migrated store, its
// window readers and a headless shell.
class ChatControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto store = store::open_store_at(db_path_);
    ASSERT_TRUE(store.has_value()) << store.error().message();
    ASSERT_TRUE(store::migrate_store(*store).has_value());
    // Opened only after the migration, so the window readers start on a store that has its tables.
    auto readers = open_ui_reader_connections(db_path_);
    ASSERT_TRUE(readers.has_value()) << readers.error();
    state_ = std::make_unique<AppState>(SharedStore(std::move(*store)),
                                        std::make_shared<UiReaderPool>(db_path_, std::move(*readers)));
    CommandBodies bodies;
    // The bodies are moved into the dispatcher below, so the commands have to be registered before
    // that.
    register_chat_send_commands(bodies, services());
    commands_ = std::make_unique<common::TaskPool>("chat-commands", 8);
    dispatcher_ = std::make_unique<Dispatcher>(*state_, shell_, std::move(bodies), *commands_);
    // Started last, because a posted command uses dispatcher_ on this thread.
    loop_ = std::thread([this] { shell_.run(); });
  }
  void TearDown() override {
    // Any turn still held is let go first; otherwise the pool would have to sit out the rest of
    // kPatience before its threads could end.
    turns_.release("main");
    turns_.release("spotlight");
    turns_.release_stopped();
    // The loop thread calls into dispatcher_, so it is stopped and joined before dispatcher_ is
    // reset.
    shell_.quit(0);
    loop_.join();
    // A turn writes its timing summary after its reply: the commands end
    // before the folder it writes in goes.
    dispatcher_.reset();
    // Goes after the dispatcher, which was built on a reference to this pool.
    commands_.reset();
  }

  // These callbacks run on other threads than the test that changes the values, which is why the
  // two flags are atomic and the model has a mutex.
  ChatServices services() {
    return ChatServices{
        .session_verified = [this] { return verified_.load(); },
        .session_present = [this] { return present_.load(); },
        .chat_model = [this]() -> tl::expected<std::string, std::string> {
          std::lock_guard lock(model_mutex_);
          return model_;
        },
        .prepare = [this](store::Store& connection, ChatTurnJob& job) { return turns_.run(connection, job); },
        .timing = {.clock = nullptr,
                   .heartbeat_period = documents::kHeartbeatPeriod,
                   .submit_diagnostics = [](json) {}},
    };
  }

  std::future<Answer> send(std::string command, json args, std::string window = "main") {
    auto sent = testing_fixture_send(std::move(command), std::move(args), std::move(window));
    return sent;
  }
  Answer call(std::string command, json args, std::string window = "main") {
    auto answer = send(std::move(command), std::move(args), std::move(window));
    // A timeout becomes a failed answer with a text of its own, since get() would wait without
    // limit.
    if (answer.wait_for(kPatience) != std::future_status::ready) return Answer{false, "<no answer>"};
    return answer.get();
  }
  static Answer get(std::future<Answer>& answer) {
    if (answer.wait_for(kPatience) != std::future_status::ready) return Answer{false, "<no answer>"};
    return answer.get();
  }

  // (window that sent the turn, the outcome its timing log ended with) for
  // every turn; "open" for a log not finished yet.
  using Outcomes = std::multiset<std::pair<std::string, std::string>>;
  // A multiset, because the folder is listed in no fixed order and one window can have several
  // turns with the same outcome.
  Outcomes outcomes() const {
    Outcomes found;
    const auto folder = dir_ / "logs" / "task-timing";
    // No folder means that no turn was logged, so the result is empty instead of an exception.
    if (!std::filesystem::exists(folder)) return found;
    for (const auto& turn : std::filesystem::directory_iterator(folder)) {
      std::string source;
      std::string outcome = "open";
      for (const json& event : events(turn.path())) {
        if (event["event"] == "turn.start") source = event["data"]["source"];
        if (event["event"] == "turn.end") outcome = event["data"]["outcome"];
      }
      found.emplace(source, outcome);
    }
    return found;
  }
  // Stage name -> outcome, over every log.
  std::multimap<std::string, std::string> stage_outcomes() const {
    // Needs at least one logged turn: unlike outcomes(), it lists the folder without asking
    // whether it exists, and the iterator throws if it does not.
    std::multimap<std::string, std::string> found;
    for (const auto& turn : std::filesystem::directory_iterator(dir_ / "logs" / "task-timing")) {
      for (const json& event : events(turn.path())) {
        if (event["event"] == "stage.end") found.emplace(event["data"]["stage"], event["data"]["outcome"]);
      }
    }
    return found;
  }
  static std::vector<json> events(const std::filesystem::path& folder) {
    std::vector<json> parsed;
    std::ifstream in(folder / documents::kEventsFileName);
    // One JSON value per line. A file that cannot be opened gives an empty list, which outcomes()
    // reports as "open" with no source.
    for (std::string line; std::getline(in, line);) parsed.push_back(json::parse(line));
    return parsed;
  }

  std::vector<json> history_events() const {
    std::vector<json> found;
    for (const auto& event : shell_.recorded_events()) {
      if (event.event != kHistoryChangedEvent) continue;
      // An event without a target goes to all windows, which a changed history needs, as each
      // window may be showing it.
      EXPECT_FALSE(event.target.has_value()) << "sent to one window only";
      found.push_back(json::parse(event.payload_text));
    }
    return found;
  }

  // A poisoned list also reads as not running, so a false proves the record gone only while the
  // lock is intact.
  bool running(std::string_view label) {
    auto chats = state_->running_chats.lock();
    return chats && (*chats)->contains(label);
  }

  void set_model(tl::expected<std::string, std::string> model) {
    std::lock_guard lock(model_mutex_);
    model_ = std::move(model);
  }

  // Declared before everything that uses the folder: db_path_ is built from it, and members go in
  // reverse order, so the folder outlives the store's connections.
  tarvo::testing::TempDir dir_;
  const std::filesystem::path db_path_ = dir_ / "tarvo.db";
  platform::HeadlessShell shell_;
  std::unique_ptr<AppState> state_;
  std::unique_ptr<common::TaskPool> commands_;
  std::unique_ptr<Dispatcher> dispatcher_;
  std::thread loop_;
  TestTurns turns_;
  std::atomic<bool> verified_{true};
  std::atomic<bool> present_{true};
  std::mutex model_mutex_;
  tl::expected<std::string, std::string> model_ = std::string("gpt-test");

 private:
  std::future<Answer> testing_fixture_send(std::string command, json args, std::string window) {
    // Shared, because both the reply and the refusal below can fulfil it, and the reply may come
    // after this function has returned.
    auto answered = std::make_shared<std::promise<Answer>>();
    auto answer = answered->get_future();
    auto invocation = std::make_shared<Invocation>(Invocation{
        .command = std::move(command),
        .arguments = std::move(args),
        .window_label = std::move(window),
        .reply = Reply([answered](bool ok, std::string text) { answered->set_value(Answer{ok, std::move(text)}); }),
    });
    auto posted = shell_.post([this, invocation] { dispatcher_->handle(std::move(*invocation)); });
    // A shell that refuses the post will not run the handler, so without this the future would not
    // become ready.
    if (!posted) answered->set_value(Answer{false, "<not delivered>"});
    return answer;
  }
};

TEST_F(ChatControllerTest, OneChatPerWindowAndTheAnswerWithItsHistoryEvent) {
  auto main_turn = send("chat_send", {{"userText", "first"}, {"streamId", "s1"}, {"model", "another-model"}});
  ASSERT_TRUE(turns_.wait_entered(1));

  // The main window is busy; the spotlight is not.
  EXPECT_EQ(call("chat_send", {{"userText", "second"}}), error(kChatAlreadyRunning));
  EXPECT_TRUE(running("main"));
  // Released in advance, so the spotlight turn runs through while main is held. It therefore ends
  // first and gets conversation 1, and the older main turn gets 2.
  turns_.release("spotlight");
  const Answer spotlight = call("chat_send", {{"userText", "from spotlight"}}, "spotlight");
  EXPECT_TRUE(spotlight.ok) << spotlight.json;

  turns_.release("main");
  const Answer first = get(main_turn);
  ASSERT_TRUE(first.ok) << first.json;
  // The configured model, not the one the window named; members in order.
  EXPECT_EQ(first.json, R"({"conversation_id":2,"assistant_text":"answer to first","model":"gpt-test"})");
  EXPECT_FALSE(running("main"));

  const auto seen = turns_.seen();
  // Two, not three: the chat refused as busy did not reach the turn.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].origin, "main");
  EXPECT_EQ(seen[0].stream_id, "s1");
  EXPECT_EQ(seen[0].model, "gpt-test");
  EXPECT_FALSE(seen[0].spotlight);
  EXPECT_TRUE(seen[0].same_token);
  EXPECT_EQ(seen[1].origin, "spotlight");
  EXPECT_TRUE(seen[1].spotlight);

  // One event per answered chat, in the order in which they ended. The refused chat sends none.
  const std::vector<json> history = history_events();
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0].dump(), R"({"conversation_id":1,"deleted":false,"origin":"spotlight"})");
  EXPECT_EQ(history[1].dump(), R"({"conversation_id":2,"deleted":false,"origin":"main"})");

  // The refused chat does leave a timing log, with an outcome of its own.
  EXPECT_EQ(outcomes(), (Outcomes{
                            {"main", "rejected_busy"}, {"main", "ok"}, {"spotlight", "ok"}}));
  const auto stages = stage_outcomes();
  // The accepted turns pass all three stages with "ok". A stage with another outcome can only come
  // from the refused attempt, and that one ended in the first stage.
  for (const auto* stage : {"desktop.prepare_controller", "desktop.worker_queue", "desktop.finish_turn"}) {
    const auto [begin, end] = stages.equal_range(stage);
    for (auto it = begin; it != end; ++it) {
      // The refused attempt never got past preparation.
      if (it->second != "ok") {
        EXPECT_EQ(std::string(stage), "desktop.prepare_controller");
      }
    }
  }

  // The window is free as soon as its chat answered.
  turns_.release("main");
  EXPECT_TRUE(call("chat_send", {{"userText", "third"}}).ok);
}

TEST_F(ChatControllerTest, EntryChecksFailBeforeAnyLogOrRecord) {
  struct Case {
    const char* name;
    bool verified;
    bool present;
    // Either the configured model or the error text, which is handed to the window unchanged.
    tl::expected<std::string, std::string> model;
    bool installing;
    std::string expected;
  };
  // `present` only chooses the message once `verified` is false: without a session the user has to
  // sign in, with one the account has to be verified.
  const Case cases[] = {
      {"signed out", false, false, "gpt-test", false, "account_sign_in_required"},
      {"not verified", false, true, "gpt-test", false, "account_verification_required"},
      {"no chat model", true, true, tl::unexpected(std::string("The administrator has not configured a chat model")),
       false, "The administrator has not configured a chat model"},
      {"update installing", true, true, "gpt-test", true, "update_installing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    verified_ = c.verified;
    present_ = c.present;
    set_model(c.model);
    // Lives for one case only, so the exclusive token is back before the work gate's counts are
    // compared after the loop.
    std::optional<ExclusiveWorkToken> installer;
    // Held during the call below: a chat cannot get its share of the gate while exclusive work is
    // going on.
    if (c.installing) installer.emplace(work_gate_enter_exclusive(state_->work_gate).value());
    EXPECT_EQ(call("chat_send", {{"userText", "hi"}}), error(c.expected));
    EXPECT_FALSE(running("main"));
  }
  EXPECT_TRUE(outcomes().empty());
  EXPECT_TRUE(turns_.seen().empty());
  // A shared work token is given back on every exit.
  EXPECT_EQ(state_->work_gate->counts(), WorkGateCounts{});

  // The last case left every entry check passing and its installer token is gone, so this refusal
  // comes from the type of `model`. The member is checked even though the configured model is the
  // one used.
  EXPECT_FALSE(call("chat_send", {{"userText", "hi"}, {"model", 5}}).ok);
}

TEST_F(ChatControllerTest, FailedAndStoppedTurnsAreErrorsLoggedAsSuch) {
  turns_.fail_with("request failed, try again...");
  turns_.release("main");
  EXPECT_EQ(call("chat_send", {{"userText", "hi"}}), error("request failed, try again..."));
  EXPECT_FALSE(running("main"));

  // A turn stopped while it runs ends like an answered one inside, and is a
  // stopped turn for the window.
  turns_.release_stopped();
  auto stopped = send("chat_send", {{"userText", "hi"}, {"streamId", "s2"}}, "spotlight");
  // The failed main turn was the first to enter, so the spotlight turn is the second. Waiting for
  // it makes sure that the stop finds a running chat.
  ASSERT_TRUE(turns_.wait_entered(2));
  EXPECT_EQ(call("chat_stop", {{"streamId", "s2"}}, "spotlight"), (Answer{true, "null"}));
  EXPECT_EQ(get(stopped), error(kStoppedByUser));

  // The stopped turn did return a stored conversation, yet only answered chats announce a change
  // of history.
  EXPECT_TRUE(history_events().empty());
  EXPECT_EQ(outcomes(),
            (Outcomes{{"main", "error"}, {"spotlight", "cancelled"}}));
}

TEST_F(ChatControllerTest, StopWaitsForTheTurnToEndAndReleasesEveryStopper) {
  auto chat = send("chat_send", {{"userText", "long"}, {"streamId", "s1"}});
  ASSERT_TRUE(turns_.wait_entered(1));

  // Another stream, another window, or no chat at all: null at once, and
  // the chat goes on.
  EXPECT_EQ(call("chat_stop", {{"streamId", "s9"}}), (Answer{true, "null"}));
  EXPECT_EQ(call("chat_stop", json::object(), "spotlight"), (Answer{true, "null"}));
  EXPECT_TRUE(running("main"));
  EXPECT_EQ(chat.wait_for(0s), std::future_status::timeout);

  // Two ways to name the same chat: by its stream id, and by no id, which matches whatever the
  // window is running.
  auto first_stop = send("chat_stop", {{"streamId", "s1"}});
  auto second_stop = send("chat_stop", json::object());
  // The turn notices its cancellation once, however many stops were sent, so 1 is all there is to
  // wait for.
  ASSERT_TRUE(turns_.wait_stops_seen(1));
  // The turn saw the stop but has not ended: both stops still wait.
  EXPECT_EQ(first_stop.wait_for(kNoAnswerYet), std::future_status::timeout);
  // No further time is needed, because the line before has already given a wrong early answer 300
  // ms to show.
  EXPECT_EQ(second_stop.wait_for(0s), std::future_status::timeout);

  turns_.release_stopped();
  EXPECT_EQ(get(first_stop), (Answer{true, "null"}));
  EXPECT_EQ(get(second_stop), (Answer{true, "null"}));
  // Released only once the window's record was gone.
  EXPECT_FALSE(running("main"));
  EXPECT_EQ(get(chat), error(kStoppedByUser));

  turns_.release("main");
  EXPECT_TRUE(call("chat_send", {{"userText", "next"}}).ok);
}

TEST_F(ChatControllerTest, AChatWithoutStreamIdIsStoppedOnlyByAStopWithoutOne) {
  auto chat = send("chat_send", {{"userText", "long"}});
  ASSERT_TRUE(turns_.wait_entered(1));
  // The chat has no id, so an id in the stop cannot match it. The stop answers null at once and
  // the chat goes on.
  EXPECT_EQ(call("chat_stop", {{"streamId", "s1"}}), (Answer{true, "null"}));
  EXPECT_EQ(chat.wait_for(0s), std::future_status::timeout);

  // A null id counts as none, the same as leaving the member out.
  auto stop = send("chat_stop", {{"streamId", nullptr}});
  ASSERT_TRUE(turns_.wait_stops_seen(1));
  turns_.release_stopped();
  EXPECT_EQ(get(stop), (Answer{true, "null"}));
  EXPECT_EQ(get(chat), error(kStoppedByUser));
}

TEST_F(ChatControllerTest, APoisonedChatListRefusesTheChatAndTheStop) {
  try {
    // The guard looks unused but has to be alive when the exception leaves the block: unwinding
    // through a held guard is what poisons the lock.
    auto chats = state_->running_chats.lock();
    throw std::runtime_error("a holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(call("chat_send", {{"userText", "hi"}}), error(common::kPoisonedLockMessage));
  EXPECT_EQ(call("chat_stop", json::object()), error(common::kPoisonedLockMessage));
  // The send got past the entry checks and opened a log before it met the lock, hence one
  // "aborted" entry. The stop writes none.
  EXPECT_EQ(outcomes(), (Outcomes{{"main", "aborted"}}));
  EXPECT_TRUE(turns_.seen().empty());
}

// Whether the signal is set, asked as its waiters ask it, with no time left.
bool is_set(const FinishedSignal& signal) { return signal.wait_until(std::chrono::steady_clock::now()); }

TEST(RunningChat, EveryDiscardSetsTheSignalAndWakesEveryWaiter) {
  auto token = assistant::ChatCancellation();
  std::map<std::string, RunningChat, std::less<>> chats;
  auto [it, inserted] = chats.emplace("main", RunningChat(std::nullopt, token));
  // The signal is shared with the record, so it can still be asked after the erase; it has to be
  // fetched before.
  auto removed = it->second.finished();
  chats.erase(it);
  EXPECT_TRUE(is_set(*removed));

  RunningChat moved(std::nullopt, token);
  auto kept = moved.finished();
  // A move hands the signal on. From here `holder` has to set it, and `moved` no longer does.
  RunningChat holder(std::move(moved));
  { auto emptied = std::move(moved); }
  EXPECT_FALSE(is_set(*kept)) << "a record that was moved from discards nothing";
  RunningChat overwritten(std::string("s1"), token);
  auto replaced = overwritten.finished();
  // Assignment discards the record that was there, so its signal is set, and takes over the one
  // from `holder`, which is still live and stays unset.
  overwritten = std::move(holder);
  EXPECT_TRUE(is_set(*replaced));
  EXPECT_FALSE(is_set(*kept));

  std::vector<std::future<bool>> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.push_back(std::async(std::launch::async, [kept] {
      // True whether the waiter was already waiting or came only after the discard, so the test
      // need not know when the three threads have started.
      return kept->wait_until(std::chrono::steady_clock::now() + kPatience);
    }));
  }
  { auto discarded = std::move(overwritten); }
  // One discard has to release all three; a signal that woke a single waiter would leave the
  // others to run into the limit and return false.
  for (auto& waiter : waiters) EXPECT_TRUE(waiter.get());
}

// The end of a turn's computer-use interface, with the session set up by
// hand as the computer-use host would leave it.
TEST_F(ChatControllerTest, EndingTheComputerUseInterfaceSendsOneClosingEvent) {
  struct Case {
    const char* name;
    bool active;
    std::optional<std::string> final_reason;
    bool is_error;
    bool cancelled;
    // Empty when no closing event may be sent, which is the case only for a session that was not
    // active.
    std::optional<CuaTaskEvent> expected;
    bool poisoned_slot = false;
    // The cause the turn's failure named.
    std::optional<std::string> failure_cause = std::nullopt;
  };
  // The cases fix which end wins. A stop beats an error, the host's reason and the turn's cause.
  // The host's reason makes even an answered turn a failure, and is sent without the turn's cause.
  // That cause is added only when the turn itself failed.
  const Case cases[] = {
      {"not active", false, std::nullopt, false, false, std::nullopt},
      {"answered", true, std::nullopt, false, false, CuaDone{"the answer"}},
      {"failed", true, std::nullopt, true, false, CuaFailed{"the answer"}},
      {"stopped", true, std::nullopt, true, true, CuaAborted{"Task aborted: stopped"}},
      {"stopped after an answer", true, std::nullopt, false, true, CuaAborted{"Task aborted: stopped"}},
      {"stopped with the host's reason", true, std::string("host gave up"), false, true,
       CuaAborted{"Task aborted: stopped"}},
      {"host's reason", true, std::string("host gave up"), false, false, CuaFailed{"host gave up"}},
      {"poisoned slot", true, std::nullopt, false, false, CuaFailed{"Computer Use lifecycle lock poisoned"}, true},
      {"failed with the turn's cause", true, std::nullopt, true, false, CuaFailed{"the answer", "no_progress"}, false,
       "no_progress"},
      {"stopped whatever the turn's cause", true, std::nullopt, true, true, CuaAborted{"Task aborted: stopped"},
       false, "no_progress"},
      {"the host's reason without the turn's cause", true, std::string("host gave up"), false, false,
       CuaFailed{"host gave up"}, false, "no_progress"},
  };
  const platform::Shortcut escape{.modifiers = 0, .key = "Escape"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shell_.clear_recorded_events();
    // Registered by hand so that the test can see whether the end takes Escape back.
    ASSERT_TRUE(shell_.register_shortcut(escape).has_value());
    assistant::ChatCancellation turn;
    // Cancelled before the session is attached, so the session sees a turn that is already
    // stopped.
    if (c.cancelled) assistant::chat_cancellation_request(turn);
    ComputerUseSession session = attach_computer_use_host(shell_, "main", *state_, turn, std::nullopt);
    // The slots as the start of the run left them: the turn's token in the
    // active-turn slot.
    ComputerUseSlots slots;
    // Each case has slots of its own, so the lock poisoned in one case does not reach the next.
    session.slots = &slots;
    {
      auto slot = slots.active_turn.lock();
      (*slot)->cancellation = turn;
      (*slot)->registered = true;
      (*slot)->running = true;
    }
    if (c.poisoned_slot) {
      try {
        auto slot = slots.active_turn.lock();
        throw std::runtime_error("a holder failed");
      } catch (const std::runtime_error&) {
      }
    }
    {
      auto state = session.state->lock();
      (*state)->active = c.active;
      (*state)->final_reason = c.final_reason;
      (*state)->failure_cause = c.failure_cause;
      // Only an active session holds the shortcut. In the inactive case the registration belongs
      // to the test, has to survive the end, and is removed by hand below.
      if (c.active) (*state)->escape.emplace(shell_, true);
    }
    end_computer_use_session_ui(session, c.is_error, "the answer");
    // Only once.
    end_computer_use_session_ui(session, false, "again");

    std::vector<std::string> cua;
    for (const auto& event : shell_.recorded_events()) {
      if (event.event == kCuaEvent) cua.push_back(event.payload_text);
    }
    if (c.expected) {
      // Comparing with a list of one also covers the second call above: another event for "again"
      // would make the list longer.
      EXPECT_EQ(cua, std::vector<std::string>{common::write_json(cua_payload(*c.expected))});
      EXPECT_FALSE(shell_.is_shortcut_registered(escape));
    } else {
      EXPECT_TRUE(cua.empty());
      EXPECT_TRUE(shell_.is_shortcut_registered(escape));
      (void)shell_.unregister_shortcut(escape);
    }
    auto state = session.state->lock();
    // Holds for the inactive session too: it sends no event but is marked as ended all the same.
    EXPECT_TRUE((*state)->ended);
    EXPECT_FALSE((*state)->escape);
  }
}

}  // namespace
}  // namespace tarvo::desktop

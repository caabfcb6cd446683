/*
 * Runs chat turn bodies on real threads and checks their order, results and timing stages. A turn
 * is built with its own timing log and an open worker-queue stage, then its job is moved into
 * `run_chat_turn_job`, which waits for the conversation's gate, opens a store connection and calls
 * the prepare function the test supplies. Turns that share a reader pool share its gates, which is
 * how one conversation's turns come to wait for each other. What happened inside a turn is read
 * back from the events file its log writes, so a test can look at a turn while it is still
 * running.
 */
#include "desktop/commands/chat/chat_turn_job.hpp"

#include "common/concurrency/task_pool.hpp"
#include "documents/tests/timing/manual_timing_clock.hpp"
#include "store/migrate.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tarvo::desktop {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using documents::testing::read_text;

// Upper bound for the polling and the condition waits below. A condition that never comes true
// then fails an assertion instead of blocking there for good.
constexpr auto kPatience = 20s;

// One turn as the controller hands it over: its own log, with the stage
// "desktop.worker_queue" already running.
struct Turn {
  // Stays with the test after the job has been moved away, so the log's folder can still be found
  // and read.
  documents::TaskTimingHandle timing;
  ChatTurnJob job;
  // Copies that stay with the test once the job has moved into its body.
  assistant::ChatCancellation cancellation;
  std::optional<std::int64_t> conversation_id;

  // Works only for a turn whose log was opened with a folder, as the fixture's turns are.
  std::filesystem::path events_path() const {
    return *documents::task_timing_folder(*timing.log()) / documents::kEventsFileName;
  }
  // The complete lines so far; the body may be writing the next one.
  std::vector<json> events() const {
    std::vector<json> parsed;
    const auto text = read_text(events_path());
    // Takes a line only once its newline is there. For `{a}\n{b}\n{c` it parses two events and
    // stops, because the search from the third line finds no newline.
    for (std::size_t begin = 0, end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1) {
      parsed.push_back(json::parse(text.substr(begin, end - begin)));
    }
    return parsed;
  }

  // The start and end of the one stage of this name.
  std::pair<json, json> stage(std::string_view name) const {
    // Both stay null until a matching event is found. A stage still running therefore has a start
    // and a null end, and a stage never entered has two nulls.
    json start;
    json end;
    for (const auto& event : events()) {
      if (event["event"] == "stage.start" && event["data"]["stage"] == name) start = event;
      if (event["event"] == "stage.end" && event["data"]["stage"] == name) end = event;
    }
    return {start, end};
  }
  // Looks at the start only, so it is already true while the stage is running.
  bool has_stage(std::string_view name) const { return !stage(name).first.is_null(); }
};

// Waits until `ready` holds, checking every few milliseconds; false when the
// deadline passes first.
template <class Ready>
bool eventually(Ready ready) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  // The condition is tested before the clock, so it is tried at least once and a late success
  // still counts.
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// A prepare_turn stand-in that holds the gate until the test lets it go.
class HoldingTurn {
 public:
  // Blocks inside the prepare step, which the job calls with the gate held, so other turns of the
  // conversation queue up behind it.
  ChatTurnResult operator()(store::Store&, ChatTurnJob&) {
    std::unique_lock lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    // First wait: until the test has called `release_after`, or until the patience runs out.
    changed_.wait_until(lock, std::chrono::steady_clock::now() + kPatience, [&] { return hold_until_.has_value(); });
    // Second wait: the predicate is never true, so this sleeps until the chosen moment whatever
    // notifications arrive, with the mutex released meanwhile. If no release ever came, the
    // fallback is the current time and the body goes on at once.
    changed_.wait_until(lock, hold_until_.value_or(std::chrono::steady_clock::now()), [] { return false; });
    // Throws instead of returning an error, because only an exception leaving the body breaks the
    // gate; a returned error is an ordinary end of a turn.
    if (fail_) throw std::runtime_error("turn body failed");
    return json{{"held", true}};
  }

  // The flag is kept, so this also returns true when the body entered before the test began to
  // wait.
  bool wait_entered() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return entered_; });
  }
  // Lets the body go `hold` from now, or fail then.
  void release_after(std::chrono::milliseconds hold, bool fail = false) {
    // Both fields are set under one lock, so the body cannot see the release without also seeing
    // whether it should fail.
    std::lock_guard lock(mutex_);
    fail_ = fail;
    hold_until_ = std::chrono::steady_clock::now() + hold;
    changed_.notify_all();
  }

 private:
  // Guards the three fields below, which the test and the pool thread both use.
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool fail_ = false;
  std::optional<std::chrono::steady_clock::time_point> hold_until_;
};

class ChatTurnJobTest : public ::testing::Test {
 protected:
  // The database file is created and migrated before the readers are opened on it. The readers are
  // kept in a member as well, because one test builds a second pool from them.
  void SetUp() override {
    auto store = store::open_store_at(db_path_);
    ASSERT_TRUE(store.has_value()) << store.error().message();
    ASSERT_TRUE(store::migrate_store(*store).has_value());
    auto readers = open_ui_reader_connections(db_path_);
    ASSERT_TRUE(readers.has_value()) << readers.error();
    readers_ = std::make_unique<UiReaders>(*readers);
    database_ = std::make_shared<UiReaderPool>(db_path_, *readers_);
  }

  // Builds a turn that is ready to start. Passing a database other than the fixture's gives the
  // turn that pool's gates as well as its path.
  std::unique_ptr<Turn> turn(std::optional<std::int64_t> conversation_id,
                             std::shared_ptr<UiReaderPool> database = nullptr) {
    auto timing = documents::task_timing_open(dir_ / "logs", "chat", conversation_id, "gpt-test",
                                              {.clock = nullptr,
                                               .heartbeat_period = documents::kHeartbeatPeriod,
                                               .submit_diagnostics = [](json) {}});
    auto log = timing.log();
    // The worker-queue stage is started while the job is being built, so it is the first stage in
    // the log, and ending it is left to the job.
    ChatTurnJob job{
        .conversation_id = conversation_id,
        .worker_queue = documents::task_timing_stage_start(log, kStageWorkerQueue, 0, json::object()),
        .timing_log = log,
        .database = database ? database : database_,
        .cancellation = {},
        .request = {},
    };
    // Copied before the job is moved away. A request made on the copy reaches the job, which is
    // how a test stops a turn that is already running.
    auto cancellation = job.cancellation;
    return std::make_unique<Turn>(Turn{std::move(timing), std::move(job), std::move(cancellation), conversation_id});
  }

  // Runs the turn's body on the blocking pool, as the controller does.
  class Started {
   public:
    explicit Started(common::TaskHandle<ChatTurnResult> handle) : handle_(std::move(handle)) {}
    // The body's result, or the pool's "task join: " text.
    ChatTurnResult join() {
      // Flattens two layers of failure into one. The outer error means the body threw, and the
      // inner result is what the turn returned, which may be an error too.
      auto joined = handle_.join();
      if (!joined) return tl::unexpected(std::move(joined.error()));
      return std::move(*joined);
    }

   private:
    common::TaskHandle<ChatTurnResult> handle_;
  };
  static Started start(Turn& turn, PrepareTurn prepare) {
    // A turn can be started once, since its job is moved out here. The job sits behind a shared
    // pointer because a lambda that is not mutable sees its captures as const, while the object
    // pointed to can still be moved from.
    return Started(common::blocking_pool().submit(
        [job = std::make_shared<ChatTurnJob>(std::move(turn.job)), prepare = std::move(prepare)] {
          return run_chat_turn_job(std::move(*job), prepare);
        }));
  }

  // The stage starts before the gate is taken and its start stays in the log, so this means
  // "waiting" only while another turn is known to hold the gate.
  static bool waiting_for_gate(const Turn& turn) { return turn.has_stage(kStageConversationGate); }

  // The worker-queue stage ended "ok" before anything else of the body.
  static void expect_worker_queue_ended_first(const Turn& turn) {
    const auto events = turn.events();
    using Step = std::pair<std::string, std::string>;
    std::vector<Step> stages;
    for (const auto& event : events) {
      if (event["event"] == "stage.start" || event["event"] == "stage.end") {
        stages.emplace_back(event["event"], event["data"]["stage"]);
      }
    }
    // Must stop the helper when there are fewer than two stages, because the next lines index
    // them.
    ASSERT_GE(stages.size(), 2u);
    EXPECT_EQ(stages[0], Step("stage.start", "desktop.worker_queue"));
    EXPECT_EQ(stages[1], Step("stage.end", "desktop.worker_queue"));
    EXPECT_EQ(turn.stage(kStageWorkerQueue).second["data"]["outcome"], "ok");
  }

  tarvo::testing::TempDir dir_;
  const std::filesystem::path db_path_ = dir_ / "tarvo.db";
  std::unique_ptr<UiReaders> readers_;
  std::shared_ptr<UiReaderPool> database_;
};

ChatTurnResult answered(store::Store&, ChatTurnJob&) { return json{{"answered", true}}; }

// Conversation 7 gets three turns: one holds the gate, one waits its turn and one is stopped while
// waiting. Conversation 8 and a turn with no conversation yet must pass them by.
TEST_F(ChatTurnJobTest, OneConversationRunsOneTurnAtATimeAndAWaitingTurnStops) {
  HoldingTurn holding;
  std::mutex order_mutex;
  std::vector<std::string> order;
  // Recorded by the body itself, before the job lets the gate go.
  auto first = turn(7);
  // Wraps the holding body so that "first returned" is recorded while the gate is still held; a
  // second turn let in too early would then come first in the list.
  auto first_done = start(*first, [&](store::Store& store, ChatTurnJob& job) -> ChatTurnResult {
    auto result = holding(store, job);
    std::lock_guard lock(order_mutex);
    order.push_back("first returned");
    return result;
  });
  // The other turns may start only once the first is inside, or one of them could take the gate
  // before it.
  ASSERT_TRUE(holding.wait_entered());

  auto second = turn(7);
  auto second_done = start(*second, [&](store::Store&, ChatTurnJob&) -> ChatTurnResult {
    std::lock_guard lock(order_mutex);
    order.push_back("second entered");
    return json{{"second", true}};
  });
  auto stopped = turn(7);
  auto stopped_done = start(*stopped, answered);
  auto other = turn(8);
  auto new_conversation = turn(std::nullopt);
  // These joins finish while conversation 7 is still held, which already shows that neither turn
  // needs that gate.
  EXPECT_EQ(start(*other, answered).join(), ChatTurnResult(json{{"answered", true}}));
  EXPECT_EQ(start(*new_conversation, answered).join(), ChatTurnResult(json{{"answered", true}}));
  // Makes sure the stop below meets a turn that is waiting, not one that has yet to reach the
  // gate.
  ASSERT_TRUE(eventually([&] { return waiting_for_gate(*second) && waiting_for_gate(*stopped); }));

  assistant::chat_cancellation_request(stopped->cancellation);
  EXPECT_EQ(stopped_done.join(), ChatTurnResult(tl::unexpected(std::string("stopped by user"))));
  {
    std::lock_guard lock(order_mutex);
    EXPECT_TRUE(order.empty()) << "a waiting turn sees the stop while the gate is still held";
  }

  // The two seconds count from here, when the second turn is known to be waiting already, so its
  // gate stage must last at least 2000 ms.
  holding.release_after(2000ms);
  EXPECT_EQ(first_done.join(), ChatTurnResult(json{{"held", true}})) << "the stop reached only the waiting turn";
  EXPECT_EQ(second_done.join(), ChatTurnResult(json{{"second", true}}));
  EXPECT_EQ(order, (std::vector<std::string>{"first returned", "second entered"}));

  struct Expected {
    const Turn* turn;
    json existing;
    const char* outcome;
    bool opened;
  };
  // The stopped turn ends its gate stage as "interrupted" and opens no connection. The turn
  // without a conversation logs a gate stage too, ending "ok", with `existing_conversation` false.
  for (const auto& c : std::vector<Expected>{{first.get(), true, "ok", true},
                                             {second.get(), true, "ok", true},
                                             {stopped.get(), true, "interrupted", false},
                                             {other.get(), true, "ok", true},
                                             {new_conversation.get(), false, "ok", true}}) {
    SCOPED_TRACE(c.turn->conversation_id.value_or(-1));
    expect_worker_queue_ended_first(*c.turn);
    const auto [gate_start, gate_end] = c.turn->stage(kStageConversationGate);
    EXPECT_EQ(gate_start["data"]["metadata"], (json{{"existing_conversation", c.existing}}));
    EXPECT_EQ(gate_end["data"]["outcome"], c.outcome);
    EXPECT_EQ(c.turn->has_stage(kStageOpenConnection), c.opened);
  }
  EXPECT_GE(second->stage(kStageConversationGate).second["data"]["duration_ms"].get<std::uint64_t>(), 2000u)
      << "the second turn waited while the first held the gate";
  EXPECT_LT(other->stage(kStageConversationGate).second["data"]["duration_ms"].get<std::uint64_t>(), 1000u)
      << "another conversation does not wait";
}

// A thrown body poisons the gate for the turns already queued on it. The broken gate disappears
// once they have let go of it, so a later turn of the conversation starts with a fresh one.
TEST_F(ChatTurnJobTest, ABodyThatFailsInsideBreaksTheGateOnlyUntilItsLastHolderLetsGo) {
  HoldingTurn holding;
  auto failing = turn(7);
  // Passed by reference because the object holds a mutex and cannot be copied, and because the
  // test has to release the very object the body waits in.
  auto failing_done = start(*failing, std::ref(holding));
  ASSERT_TRUE(holding.wait_entered());
  auto waiting = turn(7);
  auto waiting_done = start(*waiting, answered);
  ASSERT_TRUE(eventually([&] { return waiting_for_gate(*waiting); }));
  holding.release_after(0ms, /*fail=*/true);

  // The exception surfaces as a join error with the pool's prefix, while the waiting turn below
  // returns its error as a normal result without it.
  const auto failed = failing_done.join();
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().starts_with("task join: ")) << failed.error();
  EXPECT_EQ(waiting_done.join(),
            ChatTurnResult(tl::unexpected(std::string("poisoned lock: another task failed inside"))));
  EXPECT_EQ(waiting->stage(kStageConversationGate).second["data"]["outcome"], "interrupted");
  EXPECT_FALSE(waiting->has_stage(kStageOpenConnection));
  // This stage covers only the wait for the gate, so it had ended well before the body failed.
  EXPECT_EQ(failing->stage(kStageConversationGate).second["data"]["outcome"], "ok");

  // Asking for the gate of conversation 99 adds an entry, so a size of one means the entry of
  // conversation 7 is gone.
  auto& gates = database_->conversation_gates();
  {
    auto other = gates.conversation_gate(99);
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ(gates.size(), 1u) << "the broken gate's entry went with its last holder";
  }
  auto next = turn(7);
  EXPECT_EQ(start(*next, answered).join(), ChatTurnResult(json{{"answered", true}}));
}

// Runs through the ways a turn can end and checks the same two things after each: the thread's
// previous timing log is current again, and the conversation's gate can be taken.
TEST_F(ChatTurnJobTest, EveryEndLeavesTheGateFreeAndThePoolThreadWithItsOwnTimingLog) {
  tarvo::testing::TempDir elsewhere;
  // The parent folder does not exist, so no database can be opened there. Opening it once directly
  // gives the exact error text that the turn is expected to return.
  const auto unopenable = elsewhere / "missing" / "tarvo.db";
  const auto store_error = store::repo_open_connection(unopenable, false);
  ASSERT_FALSE(store_error.has_value());
  // Has working readers but a path that cannot be opened, so the turn gets through its gate and
  // fails only when it opens its own connection.
  auto broken_database = std::make_shared<UiReaderPool>(unopenable, *readers_);

  // `prepared` is what the prepare step returns and `result` is what the whole job must return.
  // Where the step is not reached, `prepared` is an unused empty value.
  struct Case {
    const char* name;
    std::optional<std::int64_t> conversation_id;
    bool stopped_before;
    bool unopenable_store;
    ChatTurnResult prepared;
    ChatTurnResult result;
    const char* gate_outcome;
    const char* open_outcome;  // null: no such stage
  };
  const ChatTurnResult stopped = tl::unexpected(std::string("stopped by user"));
  // The two stopped cases end at different points. With conversation 7 the stop is noticed in the
  // gate stage, which ends "interrupted". With no conversation the gate stage ends "ok", and the
  // stop is noticed before a connection is opened.
  const std::vector<Case> cases{
      {"answered", 7, false, false, json{{"id", 1}}, json{{"id", 1}}, "ok", "ok"},
      {"turn error", 7, false, false, tl::unexpected(std::string("model failed")),
       tl::unexpected(std::string("model failed")), "ok", "ok"},
      {"store cannot be opened", 7, false, true, json{}, tl::unexpected(store::repo_error_display(store_error.error())),
       "ok", "interrupted"},
      {"stopped while waiting", 7, true, false, json{}, stopped, "interrupted", nullptr},
      {"stopped before the store opens", std::nullopt, true, false, json{}, stopped, "ok", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto database = c.unopenable_store ? broken_database : database_;
    auto current = turn(c.conversation_id, database);
    if (c.stopped_before) assistant::chat_cancellation_request(current->cancellation);
    int prepared = 0;
    // A second log, set as current on the thread before the job runs, so that putting the old one
    // back can be told apart from merely clearing it.
    auto outer = documents::task_timing_open(std::nullopt, "chat", 1, "gpt-test",
                                             {.clock = nullptr,
                                              .heartbeat_period = documents::kHeartbeatPeriod,
                                              .submit_diagnostics = [](json) {}});
    // Joined in the same statement, so the locals captured by reference outlive the thread and the
    // counter can be read afterwards without a lock.
    std::thread([&] {
      auto scope = documents::task_timing_set_current(outer.log());
      auto result = run_chat_turn_job(std::move(current->job), [&](store::Store& connection, ChatTurnJob& job) {
        ++prepared;
        EXPECT_EQ(documents::task_timing_current_log(), current->timing.log());
        // A write proves that the connection is not read-only. REPLACE is needed because more than
        // one case gets here and stores the same key in the same database.
        EXPECT_TRUE(connection.connection.execute("INSERT OR REPLACE INTO app_settings VALUES('k', 'v', 0)").has_value())
            << "the turn gets a writer of its own";
        EXPECT_FALSE(job.cancellation.is_cancelled());
        return c.prepared;
      });
      EXPECT_EQ(result, c.result);
      EXPECT_EQ(documents::task_timing_current_log(), outer.log()) << "the pool thread's own log is back";
    }).join();
    // The conditional binds last, so this reads as one call if the store was opened and none
    // otherwise, whether opening failed or was never tried.
    EXPECT_EQ(prepared, c.open_outcome != nullptr && std::string_view(c.open_outcome) == "ok" ? 1 : 0);

    expect_worker_queue_ended_first(*current);
    EXPECT_EQ(current->stage(kStageConversationGate).second["data"]["outcome"], c.gate_outcome);
    if (c.open_outcome == nullptr) {
      EXPECT_FALSE(current->has_stage(kStageOpenConnection));
    } else {
      EXPECT_EQ(current->stage(kStageOpenConnection).second["data"]["outcome"], c.open_outcome);
    }
    // Taken from the pool this case used, since each pool has gates of its own.
    auto gate = database->conversation_gates().conversation_gate(7);
    ASSERT_TRUE(gate.has_value());
    // The result has two layers: the outer one is empty when someone else holds the gate, and the
    // inner one is an error when the gate is broken. Both must be good for the next turn to run.
    auto taken = (*gate)->try_lock();
    EXPECT_TRUE(taken && taken->has_value()) << "the next turn of the conversation takes the gate at once";
  }
}

}  // namespace
}  // namespace tarvo::desktop

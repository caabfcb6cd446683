// The parallel batch of a response's read-only calls, driven the way the tool
// round drives it (one call index after another) against a store file:
// which runs of calls are admitted and which are left to the round, outcomes
// handed out in call order whatever order the workers finish in, a store in
// memory, a stop while the workers run, and workers that cannot start or end
// early.

#include "assistant/chat/runtime/parallel_batch.hpp"

#include "documents/tests/timing/manual_timing_clock.hpp"
#include "assistant/chat/recovery/tool_recovery_outcome.hpp"
#include "store/connection.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

namespace tarvo::assistant {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// An upper bound for waits, so that a broken batch fails the test instead of hanging it. Passing
// runs are woken by notifications long before.
constexpr auto kPatience = 20s;

// What the test handlers saw, shared with the worker threads, which may
// outlive a batch that stopped waiting for them.
struct Calls {
  // Guards the fields below. Worker threads write them, so tests take it before reading them while
  // workers may still be running.
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
  // The highest number of calls seen inside the handler at one time, which is how the worker limit
  // is measured.
  int most_running = 0;
  int ended = 0;
  std::vector<std::string> started;  // paths in the order the calls began
  std::set<std::string> threads;
  // When set, the first `held` calls wait until they all run at once and
  // then end in the order of `finish_order` (paths).
  int held = 0;
  std::vector<std::string> finish_order;
  // Position in finish_order of the path whose turn it is to end.
  std::size_t next_to_finish = 0;
  // When set, every call waits for `released`.
  bool hold_all = false;
  bool released = false;

  // The condition is evaluated with the mutex held, so it may read the fields directly but must
  // not lock again. The result is false if the time ran out first.
  bool wait(const std::function<bool()>& done) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kPatience, done);
  }
};

// Linux limits a thread name to 15 characters and a terminating zero, hence 16 bytes. The name
// expected below has 14 characters and comes back whole.
std::string thread_name() {
  char name[16] = {};
  ::pthread_getname_np(::pthread_self(), name, sizeof name);
  return name;
}

// The handler holds its own share of the record, so a worker that is still running when a batch
// gives up does not write to freed memory.
ToolHandler recording_handler(std::shared_ptr<Calls> calls) {
  return [calls](store::Connection&, json arguments) -> tl::expected<json, std::string> {
    const std::string path = arguments.at("path").get<std::string>();
    // Held for the whole body and released only while waiting on the condition. Overlapping calls
    // therefore show up in most_running only when a test makes them wait through held or hold_all.
    std::unique_lock lock(calls->mutex);
    calls->started.push_back(path);
    calls->threads.insert(thread_name());
    calls->most_running = std::max(calls->most_running, ++calls->running);
    calls->changed.notify_all();
    const auto in_order = std::find(calls->finish_order.begin(), calls->finish_order.end(), path);
    // Limits the hold to the first calls to start. A later call, or one that is not in the finish
    // order, goes straight on.
    if (static_cast<int>(calls->started.size()) <= calls->held && in_order != calls->finish_order.end()) {
      // Waits for two things: that all held calls have been inside at once, and that this path is
      // next to end. With the order /3, /2, /1, /0 the call for /0 stays until the other three
      // have moved the position to 3.
      calls->changed.wait_for(lock, kPatience, [&] {
        return calls->most_running >= calls->held && calls->next_to_finish < calls->finish_order.size() &&
               calls->finish_order[calls->next_to_finish] == path;
      });
      ++calls->next_to_finish;
    }
    if (calls->hold_all) calls->changed.wait_for(lock, kPatience, [&] { return calls->released; });
    --calls->running;
    ++calls->ended;
    // Wakes the held call whose turn has now come, and any test waiting for the running or ended
    // counts.
    calls->changed.notify_all();
    return json{{"read", path}};
  };
}

// Strict enough to refuse a number as the path, which one of the cases below relies on.
const json kPathSchema = {{"type", "object"},
                          {"properties", {{"path", {{"type", "string"}}}}},
                          {"required", {"path"}},
                          {"additionalProperties", false}};

// The arguments are JSON text inside a string, as in a model's response, so a case can also pass
// text that does not parse.
json function_call(std::string name, std::string call_id, std::string arguments) {
  return {{"type", "function_call"},
          {"name", std::move(name)},
          {"call_id", std::move(call_id)},
          {"arguments", std::move(arguments)}};
}

// The call id is derived from the path, so paths have to differ within one list for the ids to be
// unique.
json read(std::string name, std::string path) {
  return function_call(name, "call_" + path, json{{"path", path}}.dump());
}

class ParallelBatchTest : public ::testing::Test {
 protected:
  // Uses a store on disk, because a store in memory is never batched.
  void SetUp() override {
    auto opened = store::open_store_at(dir_.path() / "tarvo.db");
    ASSERT_TRUE(opened) << opened.error().message();
    store_.emplace(std::move(*opened));
    for (const char* name : {"read_file", "list_dir", "view_image", "write_file", "query_files"})
      tools_.push_back({name, "", kPathSchema, std::make_shared<const ToolHandler>(recording_handler(calls_))});
    // query_files still has a definition, so a call to it is turned away for not being offered and
    // not for being unknown.
    offered_ = {"read_file", "list_dir", "view_image", "write_file"};  // query_files is not offered
    recovery_ = new_tool_recovery_state(tools_);
  }

  // Every request made here works on the same results_, which is how outcomes kept by one call of
  // the batch reach the call for a later index.
  ParallelBatchRequest request(std::size_t index, store::Connection& store) {
    return {results_, calls_list_, index, store, tools_, offered_, turn_, recovery_, stream_timing_};
  }

  // Runs the calls as the tool round does; each letter tells where the
  // outcome of one call came from: 'B' a batch, '.' the round itself.
  std::string drive(store::Connection& store) {
    // Opens a dispatch wait for each call up front. The batch has to close the waits of the calls
    // it takes, and the tests look at which ones stay open.
    for (const auto& call : calls_list_) start_wait_dispatch_stage(stream_timing_, call.value("call_id", ""), nullptr);
    std::string where;
    for (std::size_t index = 0; index < calls_list_.size(); ++index) {
      // Asked once per index, in order. The first index of a run starts the batch and gets its own
      // outcome, and the following ones are handed theirs from results_. An empty slot leaves the
      // call to the round, which this helper marks but does not run.
      auto slot = run_parallel_tool_batch(request(index, store));
      EXPECT_TRUE(slot) << slot.error().detail();
      if (!slot) return where;
      if (*slot) {
        EXPECT_EQ((*slot)->item_index, index);
        // Compares with the path of this very call, so outcomes swapped between calls would be
        // noticed.
        EXPECT_EQ((*slot)->output,
                  (json{{"read", json::parse(calls_list_[index]["arguments"].get<std::string>()).at("path")}}));
        EXPECT_TRUE((*slot)->succeeded);
      }
      where += *slot ? 'B' : '.';
    }
    // Every kept outcome has been handed out; a leftover would mean that a call ran and its result
    // was lost.
    EXPECT_TRUE(results_.empty());
    return where;
  }

  // The details of every "tool.parallel_batch" the log shows so far.
  std::vector<json> batch_starts() {
    std::vector<json> found;
    // Reads the file while the log is still open, so it can be called between cases.
    const auto all = documents::testing::read_events(*documents::task_timing_folder(*timing_.log()) / documents::kEventsFileName);
    for (const auto& start : documents::testing::events_named(all, "stage.start")) {
      if (start["data"]["stage"] == "tool.parallel_batch") found.push_back(start["data"]["metadata"]);
    }
    return found;
  }

  // Finishes the log before reading, so that it is complete. Call it last in a test, once
  // everything of interest has been timed.
  std::vector<json> events() {
    timing_.finish("ok");
    return documents::testing::read_events(*documents::task_timing_folder(*timing_.log()) / documents::kEventsFileName);
  }

  // Declared first and so destroyed last, after the store and the log that live in this directory.
  tarvo::testing::TempDir dir_;
  std::optional<store::Store> store_;
  std::shared_ptr<Calls> calls_ = std::make_shared<Calls>();
  std::vector<ToolDefinition> tools_;
  std::vector<std::string> offered_;
  ToolRecoveryState recovery_;
  ChatCancellation turn_;
  ParallelBatchResults results_;
  std::vector<json> calls_list_;
  documents::TaskTimingHandle timing_ =
      documents::task_timing_open(dir_.path() / "logs", "chat", 1, "model",
                       {.clock = nullptr, .heartbeat_period = documents::kHeartbeatPeriod, .submit_diagnostics = [](json) {}});
  // Declared after the handle, so the log stops being the current one before the handle goes away.
  documents::TaskTimingScope current_ = documents::task_timing_set_current(timing_.log());
  ModelStreamTiming stream_timing_;
};

// A run starts at the asked index and ends before the first call that cannot be batched. At least
// two calls are needed; a lone read is left to the round.
TEST_F(ParallelBatchTest, RunsOfReadOnlyCallsThatMayRunAreBatchedAndTheRestIsLeftToTheRound) {
  // A failed read of /seen makes a second identical call a repeat.
  json failed = {{"error", "no such file"}};
  record_tool_outcome(recovery_, "read_file", {{"path", "/seen"}}, failed, false);
  // Checks the setup: without this the case with /seen would prove nothing.
  ASSERT_TRUE(tool_call_seen_before(recovery_, "read_file", {{"path", "/seen"}}));

  struct Case {
    std::string name;
    std::vector<json> calls;
    // One letter per call, as drive returns them.
    std::string where;
    std::vector<json> batches;  // "tool.parallel_batch" start details
  };
  // A call of another type, with neither a name nor arguments, so the batch has to look at the
  // type before reading those.
  const json patch = {{"type", "apply_patch_call"}, {"call_id", "p"}, {"operation", {{"type", "delete_file"}}}};
  // Traces the case with broken JSON: calls 0 and 1 form a batch, call 2 goes to the round, and
  // calls 3 and 4 form a second batch, giving "BB.BB". In the case before it only one read follows
  // the stop, so no second batch starts and the result is "BB..".
  const Case cases[] = {
      {"a read and then a write", {read("read_file", "/a"), read("write_file", "/b")}, "..", {}},
      {"three reads, a write, two reads",
       {read("read_file", "/a"), read("list_dir", "/b"), read("view_image", "/c"), read("write_file", "/d"),
        read("read_file", "/e"), read("list_dir", "/f")},
       "BBB.BB",
       {{{"calls", 3}, {"workers", 3}}, {{"calls", 2}, {"workers", 2}}}},
      {"a tool that is not offered ends the run",
       {read("read_file", "/a"), read("list_dir", "/b"), read("query_files", "/c"), read("read_file", "/d")},
       "BB..",
       {{{"calls", 2}, {"workers", 2}}}},
      {"arguments that are not JSON end the run",
       {read("read_file", "/a"), read("list_dir", "/b"), function_call("read_file", "call_x", "{\"path\":"),
        read("read_file", "/d"), read("read_file", "/e")},
       "BB.BB",
       {{{"calls", 2}, {"workers", 2}}, {{"calls", 2}, {"workers", 2}}}},
      {"a call seen before ends the run",
       {read("read_file", "/a"), read("list_dir", "/b"), read("read_file", "/seen")},
       "BB.",
       {{{"calls", 2}, {"workers", 2}}}},
      {"arguments the schema refuses end the run",
       {read("read_file", "/a"), function_call("list_dir", "call_y", R"({"path":3})"), read("read_file", "/c")},
       "...",
       {}},
      {"a tool without a definition and a patch call end the run",
       {read("read_file", "/a"), read("read_file", "/b"), read("grep_files", "/c"), read("read_file", "/d"),
        read("list_dir", "/e"), patch},
       "BB.BB.",
       {{{"calls", 2}, {"workers", 2}}, {{"calls", 2}, {"workers", 2}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    calls_list_ = c.calls;
    // One log serves all cases, so only the batches after this count belong to the current one.
    const std::size_t earlier = batch_starts().size();
    EXPECT_EQ(drive(store_->connection), c.where);

    const auto batches = batch_starts();
    EXPECT_EQ(std::vector<json>(batches.begin() + static_cast<std::ptrdiff_t>(earlier), batches.end()), c.batches);
    // Each batched call's dispatch wait ended; the round's own calls still
    // wait for the round.
    for (std::size_t index = 0; index < c.calls.size(); ++index) {
      const std::string call_id = c.calls[index].value("call_id", "");
      EXPECT_EQ(stream_timing_.wait_dispatch_stages.count(call_id) == 0, c.where[index] == 'B') << call_id;
    }
    // Calls left to the round still have open waits, and the next case uses ids such as call_/a
    // again.
    stream_timing_.wait_dispatch_stages.clear();
  }
}

// Shows both the limit of four workers and that the order of the outcomes does not depend on the
// order of finishing.
TEST_F(ParallelBatchTest, FiveReadsRunOnFourWorkersAndComeBackInCallOrderWhateverOrderTheyFinishIn) {
  // The first four calls run at once and end last-first; the fifth waits for
  // a free worker.
  calls_->held = 4;
  // The reverse of the call order, so outcomes handed out as they finish would come back wrong.
  calls_->finish_order = {"/3", "/2", "/1", "/0"};
  for (int number = 0; number < 5; ++number) calls_list_.push_back(read("read_file", "/" + std::to_string(number)));

  EXPECT_EQ(drive(store_->connection), "BBBBB");

  {
    std::lock_guard lock(calls_->mutex);
    EXPECT_EQ(calls_->most_running, 4) << "four workers, never more";
    // The fifth call can begin only after /3 has ended and freed its worker.
    EXPECT_EQ(calls_->started.back(), "/4");
    // A set with one name: none of the calls ran on the test's own thread.
    EXPECT_EQ(calls_->threads, std::set<std::string>{"tarvo-tool-rdr"});
  }
  const auto all = events();
  const auto starts = documents::testing::events_named(all, "stage.start");
  const auto batch = std::find_if(starts.begin(), starts.end(),
                                  [](const json& e) { return e["data"]["stage"] == "tool.parallel_batch"; });
  ASSERT_NE(batch, starts.end());
  // Five calls but four workers, so the number of workers is capped and does not simply follow the
  // number of calls.
  EXPECT_EQ(batch->at("data").at("metadata"), (json{{"calls", 5}, {"workers", 4}}));
  int executes = 0;
  for (const auto& end : documents::testing::events_named(all, "stage.end")) {
    // Start and end belong together by span id, so this picks the end of the batch stage found
    // above.
    if (end["data"]["span_id"] == batch->at("data").at("span_id")) {
      EXPECT_EQ(end["data"]["outcome"], "ok");
    }
    if (end["data"]["stage"] == "tool.wait_dispatch") {
      EXPECT_EQ(end["data"]["outcome"], "ok");
    }
    if (end["data"]["stage"] == "tool.execute") ++executes;
  }
  EXPECT_EQ(executes, 5) << "the workers time their calls on the turn's log";
}

// The same three reads form a batch of three in the table above; only the store differs here.
TEST_F(ParallelBatchTest, AStoreInMemoryNeverBatches) {
  auto memory = store::open_store_at(":memory:");
  ASSERT_TRUE(memory) << memory.error().message();
  calls_list_ = {read("read_file", "/a"), read("list_dir", "/b"), read("view_image", "/c")};

  EXPECT_EQ(drive(memory->connection), "...");
  std::lock_guard lock(calls_->mutex);
  // drive leaves such calls unrun, so a handler that started would have been started by the batch.
  EXPECT_TRUE(calls_->started.empty());
}

// The handlers are held until the test releases them, so a batch that waited for its workers could
// not return in time.
TEST_F(ParallelBatchTest, AStopWhileTheWorkersRunReturnsCancelledWithoutWaitingForThem) {
  calls_->hold_all = true;
  calls_list_ = {read("read_file", "/a"), read("list_dir", "/b"), read("view_image", "/c")};
  std::chrono::steady_clock::time_point stopped_at;
  std::jthread stopper([&] {
    // Asks for the stop only when all three handlers are inside, so it surely arrives while work
    // is in progress.
    calls_->wait([&] { return calls_->running == 3; });
    // Taken before the request, so the measured time covers the whole reaction. It is read after
    // the join, which makes the access from the other thread safe to order.
    stopped_at = std::chrono::steady_clock::now();
    chat_cancellation_request(turn_);
  });

  auto slot = run_parallel_tool_batch(request(0, store_->connection));
  // Taken before the join, so the end of the helper thread is not counted.
  const auto returned_at = std::chrono::steady_clock::now();
  stopper.join();

  ASSERT_FALSE(slot);
  EXPECT_TRUE(slot.error().is<ChatError::Cancelled>()) << slot.error().detail();
  // The collection looks at the flag every 20 ms; the margin is for a loaded
  // machine.
  EXPECT_LT(returned_at - stopped_at, 250ms);
  {
    std::lock_guard lock(calls_->mutex);
    EXPECT_EQ(calls_->ended, 0) << "nobody waited for the calls";
    // Lets the held handlers go; they are still blocked on this flag in the worker threads.
    calls_->released = true;
  }
  calls_->changed.notify_all();
  // The workers outlived the batch, so the test waits for their calls to end before it goes on to
  // touch results and the log.
  ASSERT_TRUE(calls_->wait([&] { return calls_->ended == 3; }));

  // A stopped turn gets nothing more from the batch, not even outcomes that
  // were kept for it.
  results_.emplace(1, ParallelToolResult{1, json{{"read", "/b"}}, 0, 0, true});
  // The outcome for index 1 is ready and waiting, but the stop is looked at first and wins.
  auto later = run_parallel_tool_batch(request(1, store_->connection));
  ASSERT_FALSE(later);
  EXPECT_TRUE(later.error().is<ChatError::Cancelled>());

  const auto all = events();
  for (const auto& end : documents::testing::events_named(all, "stage.end")) {
    if (end["data"]["stage"] == "tool.parallel_batch") {
      // A stop closes the batch stage as interrupted, not as ok or as an error.
      EXPECT_EQ(end["data"]["outcome"], "interrupted");
    }
  }
}

// Swaps the thread starter to produce two failures that real threads seldom show, and checks that
// each ends as an error and not as an endless wait.
TEST_F(ParallelBatchTest, WorkersThatCannotStartOrEndEarlyFailTheDispatchWithItsText) {
  struct Case {
    std::string name;
    // Takes the place of the usual starter and receives the worker's name and body.
    ParallelThreadStarter start;
    std::string reason;
  };
  // The first starter reports an error and creates nothing. The second one does create a thread
  // but drops the body it was given, so the worker ends at once and no result can arrive.
  const Case cases[] = {
      {"no thread can be started",
       [](std::string, std::function<void(std::stop_token)>) -> tl::expected<common::NamedThread, std::string> {
         return tl::unexpected(std::string("Resource temporarily unavailable"));
       },
       "could not start tool workers; no calls were retried"},
      {"every worker ends before running its calls",
       [](std::string name, std::function<void(std::stop_token)>) {
         return common::spawn_thread(std::move(name), 0, [](std::stop_token) {});
       },
       "tool workers ended before all results arrived; completed calls were not retried"},
  };
  calls_list_ = {read("read_file", "/a"), read("list_dir", "/b")};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto failing = request(0, store_->connection);
    failing.start_thread = c.start;
    auto slot = run_parallel_tool_batch(failing);
    ASSERT_FALSE(slot);
    const auto* failed = slot.error().get_if<ChatError::ToolFailed>();
    ASSERT_NE(failed, nullptr) << slot.error().detail();
    // The failure belongs to the dispatch as a whole, so it carries this fixed name and not that
    // of one of the two tools.
    EXPECT_EQ(failed->tool, "parallel_dispatch");
    EXPECT_EQ(failed->reason, c.reason);
  }
  std::lock_guard lock(calls_->mutex);
  // Neither case fell back to running the calls some other way, which fits the promise in both
  // texts that nothing was retried.
  EXPECT_TRUE(calls_->started.empty());
}

}  // namespace
}  // namespace tarvo::assistant

// The parallel tool workers against a real store file: a batch on four
// threads filed by item index, a worker whose store cannot open beside one
// that works, failing and throwing handlers with their timing, and the
// thread-local values of the turn installed for the jobs and restored.

#include "assistant/chat/runtime/parallel_tools.hpp"

#include "documents/tests/timing/manual_timing_clock.hpp"
#include "store/connection.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace tarvo::assistant {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Upper bound for a single wait on a condition variable or a channel. A lost signal or a worker
// that sends nothing then shows up as a failed expectation instead of a hung test run.
constexpr auto kPatience = 20s;

// The handler sits behind a shared pointer to const, so copies of the definition, such as the ones
// made for several jobs, call one and the same handler object.
ToolDefinition tool(std::string name, ToolHandler handler) {
  return {std::move(name), "", json::object(), std::make_shared<const ToolHandler>(std::move(handler))};
}

// The call id is built from the item index, so item 3 gets "call_3". The timing test relies on
// this to match an admission event with its job.
ParallelToolJob job(ToolDefinition definition, std::size_t item_index, json arguments = json::object()) {
  return {"call_" + std::to_string(item_index), std::move(definition), std::chrono::steady_clock::now(),
          std::move(arguments), item_index};
}

std::string thread_name() {
  // Linux limits a thread name to 15 characters plus the terminating zero, so 16 bytes hold any
  // name. The zeroed array also gives an empty string if the name cannot be read.
  char name[16] = {};
  ::pthread_getname_np(::pthread_self(), name, sizeof name);
  return name;
}

// Gives each test its own directory, store file and cancellation. Tests that need a fixed order of
// events run the worker function themselves through setup(), while the first one goes through the
// pool starter.
class ParallelToolsTest : public ::testing::Test {
 protected:
  // Workers get a path and open their own connection, so the store file must exist before a test
  // starts one. The handle opened here is closed again when this function returns.
  void SetUp() override {
    auto opened = store::open_store_at(store_path());
    ASSERT_TRUE(opened) << opened.error().message();
  }

  std::filesystem::path store_path() const { return dir_ / "tarvo.db"; }

  // A setup for a worker the test runs itself.
  ParallelWorkerSetup setup(std::vector<ParallelToolJob> jobs, common::Sender<ParallelToolResult> results) {
    // The jobs are moved out of the by-value vector into a queue held by shared pointer. Copying a
    // setup therefore yields a second worker that draws from the same queue, not one with its own
    // copy of the jobs. The fields left empty here are the turn's thread values, which a test
    // assigns by name.
    auto queue =
        std::make_shared<ParallelToolQueue>(std::make_move_iterator(jobs.begin()), std::make_move_iterator(jobs.end()));
    return {std::nullopt, std::move(results), {}, store_path(), turn_, std::move(queue), nullptr};
  }

  tarvo::testing::TempDir dir_;
  ChatCancellation turn_;
};

TEST_F(ParallelToolsTest, NineJobsOnFourWorkersAreFiledByItemIndexWhateverOrderTheyFinishIn) {
  // The first four jobs hold their worker until all four are running and the
  // job after them is done, so they finish in reverse on four workers at
  // once; the other five run free.
  std::mutex mutex;
  // Serves two conditions at once: all held jobs have arrived, and it is a given job's turn to
  // finish. Each waiter checks its own number, so every change has to wake all of them with
  // notify_all.
  std::condition_variable changed;
  int held_arrived = 0;
  // Counts down from 3 to 0 and so dictates the finishing order: job 3 may leave first, which sets
  // this to 2 and releases job 2, and so on.
  int next_held_to_finish = 3;
  int running = 0;
  int most_running = 0;
  std::vector<int> finished;
  std::set<std::string> names;
  auto handler = [&](store::Connection&, json arguments) -> tl::expected<json, std::string> {
    const int number = arguments.at("job").get<int>();
    std::unique_lock lock(mutex);
    names.insert(thread_name());
    // Counted under the mutex on entry. A waiting job releases the mutex but stays counted, so the
    // peak reaches 4 only if four handlers really overlap.
    most_running = std::max(most_running, ++running);
    if (number <= 3) {
      ++held_arrived;
      changed.notify_all();
    }
    // The wait gives up the mutex, which lets the other held jobs enter and arrive. With fewer
    // than four workers held_arrived would stay below 4, and the job would time out and report an
    // error.
    if (number <= 3 &&
        !changed.wait_for(lock, kPatience, [&] { return held_arrived == 4 && next_held_to_finish == number; })) {
      --running;
      return tl::unexpected(std::string("held job was never released"));
    }
    if (number <= 3) --next_held_to_finish;
    finished.push_back(number);
    --running;
    changed.notify_all();
    return json{{"job", number}};
  };
  std::vector<ParallelToolJob> jobs;
  // Item indexes are 10, 12, up to 26, deliberately different from the job's position in the
  // vector. A result filed by position or by order of arrival would miss its key: job 4 has to be
  // found under 18.
  for (int number = 0; number < 9; ++number)
    jobs.push_back(job(tool("read_file", handler), 10 + 2 * number, {{"job", number}}));

  auto workers = start_parallel_tool_workers(std::move(jobs), store_path(), turn_);
  EXPECT_EQ(workers.started, 4u);
  std::map<std::size_t, ParallelToolResult> filed;
  ASSERT_TRUE(collect_parallel_tool_results(workers.results, filed, 9, turn_));

  // The handler writes the captured counters and lists on worker threads under this mutex, so
  // reading them here takes it too.
  std::lock_guard lock(mutex);
  ASSERT_EQ(filed.size(), 9u);
  for (int number = 0; number < 9; ++number) {
    const auto& result = filed.at(10 + 2 * number);
    EXPECT_EQ(result.item_index, 10u + 2 * number);
    EXPECT_EQ(result.output, (json{{"job", number}}));
    EXPECT_TRUE(result.succeeded);
    EXPECT_GT(result.started_at_ms, 0u);
  }
  std::vector<int> held_order;
  // Only the held jobs have a fixed order. Jobs 4 to 8 can land anywhere after job 3 in the list,
  // so they are filtered out before the comparison.
  std::copy_if(finished.begin(), finished.end(), std::back_inserter(held_order), [](int n) { return n <= 3; });
  EXPECT_EQ(held_order, (std::vector<int>{3, 2, 1, 0}));
  EXPECT_EQ(most_running, 4) << "four workers, never more";
  EXPECT_EQ(names, std::set<std::string>{"tarvo-tool-rdr"});
}

TEST_F(ParallelToolsTest, AWorkerWhoseStoreCannotOpenAnswersItsJobsWhileAnotherWorks) {
  const auto missing = dir_ / "missing" / "tarvo.db";
  // Opening the missing path directly yields the store's own error text, which the worker's answer
  // is later expected to quote word for word.
  const auto refused = store::repo_open_connection(missing, true);
  ASSERT_FALSE(refused);

  // The working worker starts first and holds its job until the other one
  // has answered the second job.
  std::mutex mutex;
  std::condition_variable changed;
  bool holding = false;
  bool unavailable_seen = false;
  auto handler = [&](store::Connection& connection, json) -> tl::expected<json, std::string> {
    std::unique_lock lock(mutex);
    holding = true;
    changed.notify_all();
    if (!changed.wait_for(lock, kPatience, [&] { return unavailable_seen; }))
      return tl::unexpected(std::string("stuck"));
    // The write attempt is reported in the output rather than asserted here, which brings the
    // read-only check back to the test thread.
    return json{{"writes_refused", !connection.execute_batch("CREATE TABLE t(a)")}};
  };
  auto [sender, receiver] = common::unbounded_channel<ParallelToolResult>();
  auto working = setup({job(tool("read_file", handler), 0), job(tool("read_file", handler), 1)}, std::move(sender));
  // The copy shares the queue and holds a second sender for the same channel. The receiver
  // therefore sees the channel closed only after both workers have let go of their senders.
  auto broken = working;
  broken.store_path = missing;
  std::jthread first(run_parallel_tool_worker, std::move(working));
  {
    std::unique_lock lock(mutex);
    // Waiting for the handler to signal proves that the first worker has taken job 0. Without it
    // the broken worker could take job 0, or both jobs, and the item indexes checked below would
    // vary from run to run.
    ASSERT_TRUE(changed.wait_for(lock, kPatience, [&] { return holding; }));
  }
  std::jthread second(run_parallel_tool_worker, std::move(broken));

  auto failed = receiver.recv_for(kPatience);
  ASSERT_TRUE(failed.value);
  EXPECT_EQ(failed.value->output,
            (json{{"error", "parallel tool database unavailable: " + refused.error().message()}}));
  EXPECT_FALSE(failed.value->succeeded);
  {
    std::lock_guard lock(mutex);
    unavailable_seen = true;
  }
  changed.notify_all();
  // Job 0 can answer only now, since its handler waited for the flag set above. That is why the
  // failure with index 1 arrives first and the success with index 0 second.
  auto answered = receiver.recv_for(kPatience);
  ASSERT_TRUE(answered.value);
  EXPECT_EQ(answered.value->output, (json{{"writes_refused", true}})) << "the connection is read-only";
  EXPECT_TRUE(answered.value->succeeded);
  EXPECT_EQ(answered.value->item_index, 0u);
  EXPECT_EQ(failed.value->item_index, 1u);
  EXPECT_EQ(receiver.recv_for(kPatience).status, common::RecvStatus::Closed);
}

TEST_F(ParallelToolsTest, EachOutcomeIsSentAndTimedAndAThrowingHandlerDoesNotEndTheWorker) {
  auto clock = std::make_shared<documents::testing::ManualTimingClock>();
  auto timing = documents::task_timing_open(dir_ / "logs", "chat", 1, "model", {clock, documents::kHeartbeatPeriod, [](json) {}});
  // The output is captured by value because the handler runs long after the argument of this
  // helper is gone.
  auto returns = [](json output) {
    return [output](store::Connection&, json) -> tl::expected<json, std::string> { return output; };
  };
  // The first three fields describe the job's name, behaviour and expected output; the rest is
  // what the worker should make of it. A returned value can still count as a failure, as the
  // render, audit and reported cases show. The bytes field is the figure expected in the timing
  // metadata: 2048 is passed on, while -1, 1.5 and the text "2048" become null although the output
  // itself is left unchanged.
  struct Case {
    std::string tool;
    ToolHandler handler;
    json output;
    bool succeeded;
    std::string outcome;
    json bytes;
  };
  const Case cases[] = {
      {"throws",
       [](store::Connection&, json) -> tl::expected<json, std::string> { throw std::runtime_error("x"); },
       {{"error", "parallel tool worker panicked; this call was not retried"}},
       false,
       "tool_error",
       nullptr},
      {"fails",
       [](store::Connection&, json) -> tl::expected<json, std::string> {
         return tl::unexpected(std::string("no such file"));
       },
       {{"error", "no such file"}},
       false,
       "tool_error",
       nullptr},
      {"sized", returns({{"bytes", 2048}, {"status", "ok"}}), {{"bytes", 2048}, {"status", "ok"}}, true, "ok", 2048},
      {"negative", returns({{"bytes", -1}}), {{"bytes", -1}}, true, "ok", nullptr},
      {"fraction", returns({{"bytes", 1.5}}), {{"bytes", 1.5}}, true, "ok", nullptr},
      {"text", returns({{"bytes", "2048"}}), {{"bytes", "2048"}}, true, "ok", nullptr},
      {"render", returns({{"status", "render_failed"}}), {{"status", "render_failed"}}, false, "tool_error", nullptr},
      {"audit",
       returns({{"status", "failed_static_audit"}}),
       {{"status", "failed_static_audit"}},
       false,
       "tool_error",
       nullptr},
      {"reported", returns({{"ok", false}}), {{"ok", false}}, false, "tool_error", nullptr},
  };
  std::vector<ParallelToolJob> jobs;
  for (std::size_t i = 0; i < std::size(cases); ++i) jobs.push_back(job(tool(cases[i].tool, cases[i].handler), i));
  auto [sender, receiver] = common::unbounded_channel<ParallelToolResult>();
  auto worker = setup(std::move(jobs), std::move(sender));
  worker.timing_log = timing.log();
  // Started while the turn is in its round 3: the worker's stages still
  // carry round 0, since only the turn loop sets a round.
  const auto turn_timing = documents::task_timing_set_current(timing.log());
  documents::task_timing_set_round(3);
  // A single worker takes the jobs in queue order, so the results and both event lists can be
  // compared with the cases by position. The setup is moved in together with the only sender,
  // which is why the channel is closed once the results are drained.
  run_parallel_tool_worker(std::move(worker));  // on this thread: one worker takes every job

  const auto events = documents::testing::read_events(*documents::task_timing_folder(*timing.log()) / documents::kEventsFileName);
  const auto admissions = documents::testing::events_named(events, "tool.parallel_admission");
  const auto ends = documents::testing::events_named(events, "stage.end");
  ASSERT_EQ(admissions.size(), std::size(cases));
  ASSERT_EQ(ends.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.tool);
    auto result = receiver.recv_for(kPatience);
    ASSERT_TRUE(result.value);
    EXPECT_EQ(result.value->item_index, i);
    EXPECT_EQ(result.value->output, c.output);
    EXPECT_EQ(result.value->succeeded, c.succeeded);
    EXPECT_EQ(admissions[i]["data"]["tool"], c.tool);
    EXPECT_EQ(admissions[i]["data"]["call_id"], "call_" + std::to_string(i));
    EXPECT_EQ(ends[i]["data"]["stage"], "tool.execute");
    EXPECT_EQ(ends[i]["data"]["round"], 0);
    EXPECT_EQ(ends[i]["data"]["outcome"], c.outcome);
    EXPECT_EQ(ends[i]["data"]["metadata"], (json{{"bytes", c.bytes}, {"parallel", true}}));
  }
  EXPECT_EQ(receiver.recv_for(kPatience).status, common::RecvStatus::Closed);
}

TEST_F(ParallelToolsTest, TheTurnsThreadValuesAreInstalledForTheJobsAndPutBackAfter) {
  auto clock = std::make_shared<documents::testing::ManualTimingClock>();
  auto turn_log = documents::task_timing_open(std::nullopt, "chat", 1, "model", {clock, documents::kHeartbeatPeriod, [](json) {}});
  auto own_log = documents::task_timing_open(std::nullopt, "chat", 2, "model", {clock, documents::kHeartbeatPeriod, [](json) {}});
  // The test thread gets values of its own that differ from the turn's: scope 3 against 7, other
  // roots, another log and round 9. Since the worker runs on this same thread, anything it forgot
  // to restore would be visible afterwards.
  const documents::WorkspaceScopeGuard own_scope(3);
  const documents::ExtraRootsGuard own_roots({"/home/own"});
  const auto own_timing = documents::task_timing_set_current(own_log.log());
  documents::task_timing_set_round(9);

  json seen;
  auto handler = [&](store::Connection&, json) -> tl::expected<json, std::string> {
    // A missing scope is recorded as 0, so it shows up as a mismatch with the expected 7.
    seen = {{"scope", documents::current_workspace_id().value_or(0)},
            {"roots", documents::turn_extra_roots()},
            {"turn_log", documents::task_timing_current_log() == turn_log.log()},
            {"round", documents::task_timing_current_round()}};
    return json::object();
  };
  auto [sender, receiver] = common::unbounded_channel<ParallelToolResult>();
  auto worker = setup({job(tool("read_file", handler), 0)}, std::move(sender));
  worker.workspace_scope = 7;
  worker.extra_roots = {"/srv/turn", "/mnt/extra"};
  worker.timing_log = turn_log.log();
  run_parallel_tool_worker(std::move(worker));

  EXPECT_EQ(seen, (json{{"scope", 7}, {"roots", {"/srv/turn", "/mnt/extra"}}, {"turn_log", true}, {"round", 0}}));
  EXPECT_EQ(documents::current_workspace_id(), 3);
  EXPECT_EQ(documents::turn_extra_roots(), std::vector<std::string>{"/home/own"});
  EXPECT_EQ(documents::task_timing_current_log(), own_log.log());
  EXPECT_EQ(documents::task_timing_current_round(), 9u);
}

TEST_F(ParallelToolsTest, APoisonedQueueEndsTheWorkerAndTheDriverSeesWorkersEnded) {
  int runs = 0;
  auto counts = [&](store::Connection&, json) -> tl::expected<json, std::string> {
    ++runs;
    return json::object();
  };
  auto [sender, receiver] = common::unbounded_channel<ParallelToolResult>();
  auto worker = setup({job(tool("read_file", counts), 0), job(tool("read_file", counts), 1)}, std::move(sender));
  try {
    auto guard = worker.queue->lock();
    // The exception unwinds through the guard while the queue is locked, and that is what poisons
    // the queue. Releasing the guard normally would leave both jobs available to the worker.
    throw std::runtime_error("a holder failed");
  } catch (const std::runtime_error&) {
  }
  run_parallel_tool_worker(std::move(worker));

  EXPECT_EQ(runs, 0);
  std::map<std::size_t, ParallelToolResult> filed;
  // No result was sent and the worker's sender is gone, so the wait for two results ends with an
  // error instead of running on. The turn is not yet cancelled here, which keeps the two stop
  // reasons apart.
  const auto waited = collect_parallel_tool_results(receiver, filed, 2, turn_);
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error(), ParallelBatchStop::kWorkersEnded);

  chat_cancellation_request(turn_);
  // The idle sender stays alive in this scope and keeps the channel open. Cancellation is then the
  // only thing that can end the wait, as no result ever arrives.
  auto [idle_sender, idle_receiver] = common::unbounded_channel<ParallelToolResult>();
  const auto cancelled = collect_parallel_tool_results(idle_receiver, filed, 1, turn_);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), ParallelBatchStop::kCancelled) << "a cancelled turn stops waiting at once";
}

}  // namespace
}  // namespace tarvo::assistant

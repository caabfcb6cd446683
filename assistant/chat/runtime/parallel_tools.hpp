#pragma once

// Read-only tool calls of one response run side by side: the batch's jobs
// wait in one queue, up to four short-lived worker threads take them one at
// a time, each against a read-only store connection of its own, and send one
// result per call back over a channel. The driver files results by the
// call's position among the response's output items, so the model gets its
// outputs in order whatever order the calls finished in.
//
// A worker owns everything it touches (its share of the queue, of the turn's
// cancellation token and timing log, its sending end), so it may outlive the
// turn that started it; nobody joins it. It ends when the queue is empty, the
// turn is cancelled or nobody listens any more.
//
//   auto workers = start_parallel_tool_workers(std::move(jobs), store_path, turn);
//   std::map<std::size_t, ParallelToolResult> results;
//   auto waited = collect_parallel_tool_results(workers.results, results, count, turn);

#include "documents/files/thread_scope.hpp"
#include "assistant/offer/tool_definition.hpp"
#include "documents/timing/task_timing.hpp"
#include "assistant/turn/chat_cancellation.hpp"
#include "common/concurrency/channel.hpp"
#include "common/concurrency/poison_mutex.hpp"
#include "common/concurrency/thread.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::assistant {

inline constexpr std::size_t kMaxParallelToolWorkers = 4;
// The workers' name in logs and timing; the system keeps 15 bytes of a
// thread name, so the threads themselves carry the short one.
inline constexpr std::string_view kParallelToolThreadName = "tarvo-tool-reader";
inline constexpr std::string_view kParallelToolThreadShortName = "tarvo-tool-rdr";
inline constexpr std::chrono::milliseconds kParallelResultPoll{20};

inline constexpr std::string_view kParallelDatabaseUnavailable = "parallel tool database unavailable: ";
inline constexpr std::string_view kParallelWorkerPanicked = "parallel tool worker panicked; this call was not retried";

inline constexpr std::string_view kStageParallelAdmission = "tool.parallel_admission";

// One collected call, owned by the queue until a worker takes it.
struct ParallelToolJob {
  std::string call_id;  // empty when the item has none
  ToolDefinition tool;  // a copy of the catalogue entry; its handler is shared
  std::chrono::steady_clock::time_point enqueued_at;
  nlohmann::json arguments;    // the parsed arguments object
  std::size_t item_index = 0;  // position among the response's output items
};

// One executed call, sent from a worker to the driver.
struct ParallelToolResult {
  std::size_t item_index = 0;
  // The tool's output, or {"error": text} when it could not give one.
  nlohmann::json output;
  std::uint64_t started_at_ms = 0;  // wall clock, Unix milliseconds; 0 before 1970
  std::uint64_t elapsed_ms = 0;     // monotonic, from the call's start to its end
  bool succeeded = false;           // tool_receipt_status of the output; false for error objects
};

using ParallelToolQueue = common::PoisonMutex<std::deque<ParallelToolJob>>;

// What one worker thread owns.
struct ParallelWorkerSetup {
  documents::WorkspaceScope workspace_scope{};  // copied from the turn's thread
  common::Sender<ParallelToolResult> results;
  std::vector<std::string> extra_roots{};  // copied from the turn's thread
  std::filesystem::path store_path;
  ChatCancellation cancellation;  // only its flag is read
  std::shared_ptr<ParallelToolQueue> queue;
  // The turn's timing log; none when the thread that started the batch had
  // no current log.
  std::shared_ptr<documents::TaskTimingLog> timing_log{};
};

// The body of one worker thread: installs the setup's thread-local values,
// opens its read-only connection, runs jobs from the front of the queue until
// it is empty, the turn is cancelled or the driver is gone, and puts the
// thread's previous values back. A store that cannot be opened answers every
// job it takes with "parallel tool database unavailable: <reason>"; an
// exception from a handler answers that call with "parallel tool worker
// panicked; this call was not retried" and the worker goes on. A poisoned
// queue lock ends the worker at once.
void run_parallel_tool_worker(ParallelWorkerSetup setup);

struct ParallelToolWorkers {
  common::Receiver<ParallelToolResult> results;
  std::size_t started = 0;  // threads that could be started
};

// Starts one named thread running `body`, or gives the reason it could not.
// Empty: common::spawn_thread with the system's default stack.
using ParallelThreadStarter =
    std::function<tl::expected<common::NamedThread, std::string>(std::string name,
                                                                 std::function<void(std::stop_token)> body)>;

// Queues `jobs` in their order and starts min(jobs, 4) worker threads, each
// with a copy of the calling thread's workspace scope, extra roots and timing
// log. A thread that cannot be started is left out (and logged); the others
// still drain the queue. The caller's own sending end is gone on return, so
// `results` reports the channel closed once every started worker has ended.
ParallelToolWorkers start_parallel_tool_workers(std::vector<ParallelToolJob> jobs,
                                                const std::filesystem::path& store_path,
                                                const ChatCancellation& cancellation,
                                                const ParallelThreadStarter& start_thread = {});

enum class ParallelBatchStop {
  kCancelled,     // the turn's flag was set while waiting
  kWorkersEnded,  // every worker ended before all results arrived
};

// Waits for `count` results, polling every 20 ms and checking the turn's flag
// before each wait, filing them by item index into the caller's map until it
// holds `count` (a result for an index already filed replaces it). Whatever
// arrived stays in `filed` when the wait stops early.
tl::expected<void, ParallelBatchStop> collect_parallel_tool_results(common::Receiver<ParallelToolResult>& results,
                                                                    std::map<std::size_t, ParallelToolResult>& filed,
                                                                    std::size_t count,
                                                                    const ChatCancellation& cancellation);

}  // namespace tarvo::assistant

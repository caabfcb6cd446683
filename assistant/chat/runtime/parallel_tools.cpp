/*
 * Runs a batch of tool calls on detached threads and gathers their results on the calling thread.
 * The starter moves the jobs into one shared queue and gives each thread a setup of its own; a
 * thread then pops jobs one by one, turns each into a result and sends it over the channel, which
 * the collector drains into a map keyed by item index. The queue's lock and the channel are where
 * the threads meet. Both sides check the turn's cancellation flag for themselves, so either can
 * leave without waiting for the other.
 */
#include "assistant/chat/runtime/parallel_tools.hpp"

#include "assistant/chat/arguments/tool_fingerprints.hpp"
#include "common/concurrency/thread.hpp"
#include "common/json/json_member.hpp"
#include "common/logging/logging.hpp"
#include "common/time/time.hpp"
#include "documents/images/decode/decode_work.hpp"
#include "store/connection.hpp"

#include <algorithm>
#include <exception>
#include <functional>
#include <optional>
#include <utility>

namespace tarvo::assistant {
namespace {

using Clock = std::chrono::steady_clock;

// Rounds down, so 1.9 ms gives 1. A negative span would turn into a huge number in the unsigned
// cast, hence the 0.
uint64_t whole_ms_since(Clock::time_point start) {
  const auto elapsed = Clock::now() - start;
  if (elapsed.count() < 0) return 0;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

uint64_t wall_clock_ms() { return static_cast<uint64_t>(std::max<int64_t>(common::now_unix_millis(), 0)); }

nlohmann::json error_object(std::string text) { return nlohmann::json{{"error", std::move(text)}}; }

// The output's "bytes" when it is a non-negative integer; otherwise null.
nlohmann::json output_bytes(const nlohmann::json& output) {
  if (!output.is_object()) return nullptr;
  const auto found = output.find("bytes");
  if (found == output.end() || !found->is_number_integer()) return nullptr;
  // The sign is tested only for values stored as signed: an unsigned one above the int64_t maximum
  // could read as negative here. So -1 gives null, while 0 is kept.
  if (!found->is_number_unsigned() && found->get<int64_t>() < 0) return nullptr;
  return *found;
}

// A tool may answer without an error and still report that its render or
// audit failed.
bool reports_failed_status(const nlohmann::json& output) {
  const std::string* status = common::json_string_member(output, "status");
  return status != nullptr && (*status == "failed_static_audit" || *status == "render_failed");
}

struct Execution {
  nlohmann::json output;
  bool succeeded = false;
};

// Gives every ending of a call the same shape, an output and a flag, so that the driver gets a
// result for a failed call too and does not wait for it in vain.
Execution execute(const ParallelToolJob& job, nlohmann::json arguments, store::Connection* connection,
                  const std::optional<std::string>& unavailable) {
  if (connection == nullptr) {
    return {error_object(std::string(kParallelDatabaseUnavailable) + unavailable.value_or("")), false};
  }
  try {
    // A missing handler is thrown into the catch below, so it is answered like a handler that
    // threw instead of being dereferenced.
    if (!job.tool.handler) throw std::bad_function_call();
    auto returned = (*job.tool.handler)(*connection, std::move(arguments));
    if (!returned) return {error_object(std::move(returned.error())), false};
    // Read before the output is moved: the braces below evaluate from left to right, so asking
    // inside them would look at a moved-from value.
    const bool succeeded = tool_receipt_status(*returned);
    return {std::move(*returned), succeeded};
  } catch (...) {
    return {error_object(std::string(kParallelWorkerPanicked)), false};
  }
}

ParallelToolResult run_job(ParallelToolJob job, store::Connection* connection,
                           const std::optional<std::string>& unavailable) {
  // Marked before the start time is taken, so the wait in the queue and the run time do not
  // overlap.
  documents::task_timing_mark(kStageParallelAdmission,
                   {{"tool", job.tool.name}, {"call_id", job.call_id}, {"queue_ms", whole_ms_since(job.enqueued_at)}});
  const auto start = Clock::now();
  const uint64_t started_at_ms = wall_clock_ms();
  documents::StageGuard stage =
      documents::task_timing_stage(documents::kStageToolExecute, {{"tool", job.tool.name}, {"call_id", job.call_id}, {"parallel", true}});
  // Only the arguments leave the job here; its tool is still read during the call and its item
  // index afterwards.
  Execution done = execute(job, std::move(job.arguments), connection, unavailable);
  const uint64_t elapsed_ms = whole_ms_since(start);
  // This stricter verdict goes to the timing stage alone. An output with status "render_failed"
  // whose receipt counts as success ends the stage as "tool_error", yet the result still says
  // succeeded.
  const bool ok = done.succeeded && !reports_failed_status(done.output);
  stage.finish(ok ? documents::kOutcomeOk : "tool_error", {{"parallel", true}, {"bytes", output_bytes(done.output)}});
  return {job.item_index, std::move(done.output), started_at_ms, elapsed_ms, done.succeeded};
}

// The front job, or none when the queue is empty or its lock is poisoned.
std::optional<ParallelToolJob> take_front(ParallelToolQueue& queue) {
  // The lock is held just long enough to move one job out; handlers run without it, which is what
  // lets the calls overlap.
  auto guard = queue.lock();
  if (!guard) {
    common::logger(kChatLogTarget)->warn("{} ends: the job queue's lock is poisoned", kParallelToolThreadName);
    return std::nullopt;
  }
  if ((*guard)->empty()) return std::nullopt;
  ParallelToolJob job = std::move((*guard)->front());
  (*guard)->pop_front();
  return job;
}

// Nobody joins a worker thread, so a failure outside the handlers ends that
// worker alone instead of the program.
void run_detached_worker(ParallelWorkerSetup setup) {
  try {
    run_parallel_tool_worker(std::move(setup));
  } catch (const std::exception& error) {
    common::logger(kChatLogTarget)->error("{} failed: {}", kParallelToolThreadName, error.what());
  } catch (...) {
    common::logger(kChatLogTarget)->error("{} failed", kParallelToolThreadName);
  }
}

}  // namespace

void run_parallel_tool_worker(ParallelWorkerSetup setup) {
  // Declared outside the if so that the scope lasts as long as the worker; without a log it stays
  // empty and nothing is installed.
  std::optional<documents::TaskTimingScope> timing;
  if (setup.timing_log) {
    // Only the turn loop sets a round, so a worker's stages carry round 0.
    timing.emplace(documents::task_timing_set_current(setup.timing_log));
  }
  const documents::WorkspaceScopeGuard scope(setup.workspace_scope);
  const documents::ExtraRootsGuard roots(std::move(setup.extra_roots));
  const documents::DecodeScope decode_scope(setup.cancellation.stop_token());

  // Declared after the guards, so the connection closes before they restore
  // the thread.
  std::optional<std::string> unavailable;
  auto store = store::repo_open_connection(setup.store_path, true);
  // A failed open does not end the worker, because the driver waits for one result per job; the
  // null connection makes each job's answer carry this message.
  if (!store) unavailable = store.error().message();
  store::Connection* connection = store ? &store->connection : nullptr;

  while (!setup.cancellation.is_cancelled()) {
    std::optional<ParallelToolJob> job = take_front(*setup.queue);
    // The second look at the flag catches a turn cancelled while the job was being taken; that job
    // is dropped without being run.
    if (!job || setup.cancellation.is_cancelled()) break;
    ParallelToolResult result = run_job(std::move(*job), connection, unavailable);
    // The driver stopped waiting for a cancelled turn: its result must not
    // arrive later.
    if (setup.cancellation.is_cancelled()) break;
    if (!setup.results.send(std::move(result))) break;
  }
}

ParallelToolWorkers start_parallel_tool_workers(std::vector<ParallelToolJob> jobs,
                                                const std::filesystem::path& store_path,
                                                const ChatCancellation& cancellation,
                                                const ParallelThreadStarter& start_thread) {
  // Six jobs get four workers and two jobs get two; with no jobs no thread is started.
  const std::size_t count = std::min(jobs.size(), kMaxParallelToolWorkers);
  auto queue =
      std::make_shared<ParallelToolQueue>(std::make_move_iterator(jobs.begin()), std::make_move_iterator(jobs.end()));
  auto [sender, receiver] = common::unbounded_channel<ParallelToolResult>();
  ParallelToolWorkers workers{std::move(receiver), 0};
  // These three are read here, on the turn's thread, because a new thread would not see that
  // thread's own values.
  const documents::WorkspaceScope scope = documents::current_workspace_id();
  const std::vector<std::string> extra_roots = documents::turn_extra_roots();
  const std::shared_ptr<documents::TaskTimingLog> timing_log = documents::task_timing_current_log();
  for (std::size_t worker = 0; worker < count; ++worker) {
    ParallelWorkerSetup setup{scope, sender, extra_roots, store_path, cancellation, queue, timing_log};
    // The body moves its setup out when it runs, which is why it is mutable and can be run only
    // once.
    std::function<void(std::stop_token)> body = [setup = std::move(setup)](std::stop_token) mutable {
      run_detached_worker(std::move(setup));
    };
    auto thread = start_thread ? start_thread(std::string(kParallelToolThreadShortName), std::move(body))
                               : common::spawn_thread(std::string(kParallelToolThreadShortName), 0, std::move(body));
    if (!thread) {
      common::logger(kChatLogTarget)->warn("{} could not be started: {}", kParallelToolThreadName, thread.error());
      // The remaining workers take over the jobs this one would have run. If none starts, the
      // count stays 0, and the collector finds the channel closed instead of waiting forever.
      continue;
    }
    thread->detach();
    ++workers.started;
  }
  return workers;
}

tl::expected<void, ParallelBatchStop> collect_parallel_tool_results(common::Receiver<ParallelToolResult>& results,
                                                                    std::map<std::size_t, ParallelToolResult>& filed,
                                                                    std::size_t count,
                                                                    const ChatCancellation& cancellation) {
  // The count is compared with everything in the map, including entries filed before this call:
  // with two already there and three more expected, it must be 5.
  while (filed.size() < count) {
    if (cancellation.is_cancelled()) return tl::unexpected(ParallelBatchStop::kCancelled);
    auto received = results.recv_for(kParallelResultPoll);
    // A poll that merely times out has no value and is not closed, so the loop goes round and
    // looks at the flag again, about 20 ms later at most.
    if (received.status == common::RecvStatus::Closed) return tl::unexpected(ParallelBatchStop::kWorkersEnded);
    if (received.value) {
      const std::size_t index = received.value->item_index;
      // A repeated index does not make the map grow, so it brings the wait no nearer to its end.
      filed.insert_or_assign(index, std::move(*received.value));
    }
  }
  return {};
}

}  // namespace tarvo::assistant

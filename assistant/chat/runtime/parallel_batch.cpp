/*
 * Runs a stretch of consecutive read-only tool calls on worker threads and hands the results back
 * one call at a time. The first call of a stretch admits jobs from its own index onward, starts
 * the workers on the same database file and gathers their results in request.results. Requests for
 * the following indexes are then answered from that map, so the caller must keep it between calls.
 * An empty optional tells the caller to run the call itself; an error means cancellation or failed
 * workers.
 */
#include "assistant/chat/runtime/parallel_batch.hpp"

#include "assistant/chat/arguments/tool_argument_checks.hpp"
#include "assistant/chat/arguments/tool_arguments.hpp"
#include "assistant/offer/tool_offer.hpp"
#include "common/json/json_member.hpp"
#include "documents/timing/task_timing.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <utility>

namespace tarvo::assistant {
namespace {

const ToolDefinition* find_definition(const std::vector<ToolDefinition>& tools, std::string_view name) {
  const auto found =
      std::find_if(tools.begin(), tools.end(), [&](const ToolDefinition& tool) { return tool.name == name; });
  return found == tools.end() ? nullptr : &*found;
}

// The call as a job, or none when it must be left to the round.
std::optional<ParallelToolJob> admit(const ParallelBatchRequest& request, std::size_t index) {
  const nlohmann::json& call = request.calls[index];
  const std::string* type = common::json_string_member(call, "type");
  if (type == nullptr || *type != "function_call") return std::nullopt;
  const std::string* name_member = common::json_string_member(call, "name");
  const std::string name = name_member != nullptr ? *name_member : std::string();
  const ToolDefinition* tool = find_definition(request.tools, name);
  if (tool == nullptr || !is_read_only_tool(tool->name)) return std::nullopt;
  const auto& offered = request.offered_names;
  if (std::find(offered.begin(), offered.end(), name) == offered.end()) return std::nullopt;
  const std::string* text = common::json_string_member(call, "arguments");
  // A call without arguments is read as an empty object, so a tool that requires none can still be
  // admitted.
  auto arguments = parse_tool_arguments_json(text != nullptr ? std::string_view(*text) : std::string_view("{}"));
  if (!arguments) return std::nullopt;
  // A repeat is left to the round, where it can be answered from the recovery state.
  if (tool_call_seen_before(request.recovery, name, *arguments)) return std::nullopt;
  if (!validate_tool_call_arguments(*tool, *arguments)) return std::nullopt;
  const std::string* call_id = common::json_string_member(call, "call_id");
  return ParallelToolJob{call_id != nullptr ? *call_id : std::string(), *tool, std::chrono::steady_clock::now(),
                         std::move(*arguments), index};
}

ParallelToolResult take(ParallelBatchResults& results, ParallelBatchResults::iterator found) {
  // Moved out before the erase, which invalidates the iterator. Each stored result can therefore
  // be taken only once.
  ParallelToolResult outcome = std::move(found->second);
  results.erase(found);
  return outcome;
}

ChatError dispatch_failed(std::string_view reason) {
  return ChatError::ToolFailed{std::string(kParallelDispatchTool), std::string(reason)};
}

}  // namespace

std::optional<std::filesystem::path> connection_database_file(const store::Connection& connection) {
  const char* file = connection.handle() == nullptr ? nullptr : sqlite3_db_filename(connection.handle(), "main");
  // SQLite gives no file name for an in-memory or temporary database. Workers are started from a
  // path, so such a store keeps its calls sequential.
  if (file == nullptr || *file == '\0') return std::nullopt;
  return std::filesystem::path(file);
}

tl::expected<std::optional<ParallelToolResult>, ChatError> run_parallel_tool_batch(ParallelBatchRequest request) {
  // Comes before the lookup so that a cancelled turn does not go on handing out stored results.
  if (request.cancellation.is_cancelled()) return tl::unexpected(ChatError::Cancelled{});
  ParallelBatchResults& results = request.results;
  if (auto found = results.find(request.index); found != results.end()) return take(results, found);
  const auto database = connection_database_file(request.store);
  if (!database) return std::nullopt;

  std::vector<ParallelToolJob> jobs;
  for (std::size_t index = request.index; index < request.calls.size(); ++index) {
    auto job = admit(request, index);
    // Stops instead of skipping. For read, read, write, read only the first two become jobs; the
    // last read must not overtake the write.
    if (!job) break;
    jobs.push_back(std::move(*job));
  }
  // A single job gains nothing from a worker.
  if (jobs.size() < 2) return std::nullopt;

  for (const ParallelToolJob& job : jobs) documents::end_timing_stage_ok(request.stream_timing.wait_dispatch_stages, job.call_id);
  // Taken now because jobs is moved into the workers below.
  const std::size_t count = jobs.size();
  documents::StageGuard batch =
      documents::task_timing_stage(kStageParallelBatch, {{"calls", count}, {"workers", std::min(count, kMaxParallelToolWorkers)}});
  auto workers = start_parallel_tool_workers(std::move(jobs), *database, request.cancellation, request.start_thread);
  if (workers.started == 0) return tl::unexpected(dispatch_failed(kToolWorkersNotStarted));

  auto collected = collect_parallel_tool_results(workers.results, results, count, request.cancellation);
  // Checked before collected, so that a collection cut short by cancellation is reported as
  // Cancelled and not as a tool failure.
  if (request.cancellation.is_cancelled()) return tl::unexpected(ChatError::Cancelled{});
  if (!collected) return tl::unexpected(dispatch_failed(kToolWorkersEndedEarly));
  batch.finish_ok();
  auto found = results.find(request.index);
  if (found == results.end()) return tl::unexpected(dispatch_failed(kToolWorkersEndedEarly));
  // Results for the other indexes stay in the map for the calls that follow.
  return take(results, found);
}

}  // namespace tarvo::assistant

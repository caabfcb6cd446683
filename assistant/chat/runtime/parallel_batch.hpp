#pragma once

// The read-only calls of one model response that follow each other run
// together. The tool round works through a response's calls one index at a
// time and asks here first: when the call now due begins a run of at least
// two consecutive read-only calls that may run (offered, readable arguments,
// not a repeat, arguments accepted), the whole run goes to the parallel
// workers at once and the outcome of each call is kept in the round's results
// map until the round reaches it. Anything else is left to the round.
//
//   std::map<std::size_t, ParallelToolResult> batch;   // one per response
//   for (std::size_t i = 0; i < calls.size(); ++i) {
//     auto slot = TRY(run_parallel_tool_batch({batch, calls, i, ...}));
//     if (!slot) run the call here; else use *slot;
//   }

#include "assistant/chat/runtime/parallel_tools.hpp"
#include "assistant/offer/tool_definition.hpp"
#include "assistant/chat/recovery/tool_recovery.hpp"
#include "assistant/stream/stream_timing.hpp"
#include "assistant/turn/chat_cancellation.hpp"
#include "assistant/turn/chat_error.hpp"
#include "store/connection.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::assistant {

inline constexpr std::string_view kParallelDispatchTool = "parallel_dispatch";
inline constexpr std::string_view kToolWorkersNotStarted = "could not start tool workers; no calls were retried";
inline constexpr std::string_view kToolWorkersEndedEarly =
    "tool workers ended before all results arrived; completed calls were not retried";
inline constexpr std::string_view kStageParallelBatch = "tool.parallel_batch";

// Call index -> outcome of that call, for the calls of one model response.
using ParallelBatchResults = std::map<std::size_t, ParallelToolResult>;

struct ParallelBatchRequest {
  ParallelBatchResults& results;
  // The response's tool-call items in response order.
  const std::vector<nlohmann::json>& calls;
  // The call now due.
  std::size_t index = 0;
  // The turn's connection; only the path of its database file is used.
  store::Connection& store;
  const std::vector<ToolDefinition>& tools;
  // The tool names offered to the model for this response.
  const std::vector<std::string>& offered_names;
  const ChatCancellation& cancellation;
  // Tells repeats of earlier calls of the turn; not changed.
  const ToolRecoveryState& recovery;
  // The response's stream timing: the batch ends the calls' dispatch waits.
  ModelStreamTiming& stream_timing;
  // Empty: real threads.
  ParallelThreadStarter start_thread{};
};

// The outcome of the call now due when it is (or was) run in a batch; none
// when the round must run it itself. Fails with Cancelled when the turn is
// stopped before all outcomes are in (nobody waits for the workers), and with
// ToolFailed "parallel_dispatch" when no worker could start or all workers
// ended before every outcome arrived (what did arrive stays in the map).
tl::expected<std::optional<ParallelToolResult>, ChatError> run_parallel_tool_batch(ParallelBatchRequest request);

// The database file behind a connection; none for a store held in memory.
std::optional<std::filesystem::path> connection_database_file(const store::Connection& connection);

}  // namespace tarvo::assistant

#pragma once

// The runner's reading of the "-out" socket after the handshake: output
// chunks into the session's channels, then the one outcome (success,
// nonzero_exit, timeout, transport_error) counted in the runner-result
// metric, and the exit code handed on. The channels are bounded and block
// when full, so a slow reader slows the command down instead of losing its
// output.

#include "common/concurrency/channel.hpp"
#include "platform/owned_fd.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvo::shell_runtime {

using OutputChunk = std::vector<std::uint8_t>;

inline constexpr std::string_view kRunnerResultMetric = "parvi.windows_sandbox.runner_result";
inline constexpr std::string_view kRunnerPipeClosedBeforeExit = "runner pipe closed before exit";

using MetricAttributes = std::vector<std::pair<std::string, std::string>>;
// Where counters go: one increment of `name` with `attributes`.
using CounterSink = std::function<tl::expected<void, std::string>(std::string_view name, const MetricAttributes&)>;

// One increment through the process-wide metrics client; nothing, and no
// error, when this process installed none.
tl::expected<void, std::string> count_through_global_metrics(std::string_view name, const MetricAttributes& attributes);

// "runner error: <message>" and a line end, on the error channel when the
// job has one, else on the output channel.
void report_runner_error(common::Sender<OutputChunk>& output, common::Sender<OutputChunk>* error,
                         std::string_view message);

// One increment of the runner-result counter; a failing sink is ignored.
void record_runner_result(const CounterSink& sink, bool registered_runtime, std::string_view phase,
                          std::string_view outcome);

struct RunnerResultJob {
  common::Sender<OutputChunk> output;
  platform::OwnedFd reply;
  std::optional<common::Sender<OutputChunk>> error;
  common::Sender<std::int32_t> exit;
  bool registered_runtime = false;
  CounterSink counters = count_through_global_metrics;
};

// The body of the result thread.
void await_runner_result(RunnerResultJob job);

}  // namespace tarvo::shell_runtime

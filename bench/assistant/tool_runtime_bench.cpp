// Read-only tool calls on the parallel workers, side by side with the same
// calls run one after another on the turn's thread: nine calls of 200 ms on
// the (at most four) workers against three such calls in a row. Four workers
// take nine calls in three waves, so the parallel figure should stay within
// twice the sequential one; the overhead of threads, store connections,
// queue and channel is what lies beyond the 600 ms of work.

#include "assistant/chat/runtime/parallel_tools.hpp"
#include "bench/support/scratch_dir.hpp"
#include "store/connection.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

namespace {

using namespace tarvo;
using nlohmann::json;

constexpr auto kCallDuration = std::chrono::milliseconds(200);

// The call's work: a read on the store, then the rest of its 200 ms.
tl::expected<json, std::string> timed_read(store::Connection& connection, json) {
  const auto until = std::chrono::steady_clock::now() + kCallDuration;
  if (!connection.execute_batch("SELECT 1")) return tl::unexpected(std::string("the read failed"));
  std::this_thread::sleep_until(until);
  return json{{"ok", true}};
}

assistant::ToolDefinition timed_tool() {
  return {"read_file", "", json::object(), std::make_shared<const assistant::ToolHandler>(timed_read)};
}

// The store file of the run, made once.
const std::filesystem::path& store_path() {
  static bench::ScratchDir dir(std::filesystem::temp_directory_path(), "tarvo-tool-runtime-");
  static const std::filesystem::path path = [] {
    auto file = dir.path() / "tarvo.db";
    if (!store::open_store_at(file)) {
      std::fprintf(stderr, "the store of the benchmark could not be made\n");
      std::abort();
    }
    return file;
  }();
  return path;
}

void BM_NineCallsOnTheWorkers(benchmark::State& state) {
  const auto& path = store_path();
  const assistant::ChatCancellation turn;
  for (auto _ : state) {
    std::vector<assistant::ParallelToolJob> jobs;
    for (std::size_t index = 0; index < 9; ++index) {
      jobs.push_back(
          {"call_" + std::to_string(index), timed_tool(), std::chrono::steady_clock::now(), json::object(), index});
    }
    auto workers = assistant::start_parallel_tool_workers(std::move(jobs), path, turn);
    std::map<std::size_t, assistant::ParallelToolResult> results;
    if (!assistant::collect_parallel_tool_results(workers.results, results, 9, turn)) {
      state.SkipWithError("the workers ended before every result arrived");
    }
    benchmark::DoNotOptimize(results);
  }
}

void BM_ThreeCallsInARow(benchmark::State& state) {
  auto opened = store::repo_open_connection(store_path(), true);
  if (!opened) {
    state.SkipWithError("the store could not be opened");
    return;
  }
  for (auto _ : state) {
    for (int call = 0; call < 3; ++call) {
      auto output = timed_read(opened->connection, json::object());
      benchmark::DoNotOptimize(output);
    }
  }
}

}  // namespace

BENCHMARK(BM_NineCallsOnTheWorkers)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ThreeCallsInARow)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

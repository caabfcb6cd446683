// The cost of one recording: metrics_counter_add on a cached counter with
// two tags, side by side with the least a counter can cost, a
// std::mutex-guarded std::unordered_map<std::string, std::uint64_t>
// incremented under a key made of the name and the tag text; 1 and 8
// threads, five repetitions each, in one run. The client's periodic reader
// never fires during the run (its interval is an hour) and nothing is sent.

#include "bench/support/run_statistics.hpp"
#include "bench/support/verdict.hpp"
#include "otel/metrics/client.hpp"

#include <benchmark/benchmark.h>

#include <mutex>
#include <string>
#include <unordered_map>

namespace {

using namespace tarvo;

constexpr std::string_view kName = "parvi.windows_sandbox.runner_result";
const otel::MetricTags kTags = {{"phase", "command"}, {"outcome", "success"}};

otel::MetricsClient& client() {
  static otel::MetricsClient made = [] {
    otel::MetricsConfig config;
    config.service_name = "otel-record-bench";
    otel::OtlpHttp selection;
    selection.endpoint = "https://127.0.0.1:9/v1/metrics";
    config.metrics_exporter = selection;
    config.export_interval = std::chrono::hours(1);
    auto built = otel::new_metrics_client(std::move(config));
    if (!built) std::abort();
    return std::move(*built);
  }();
  return made;
}

void BM_MetricsCounterAdd(benchmark::State& state) {
  const auto& metrics = client();
  (void)otel::metrics_counter_add(metrics, kName, 1, kTags);  // the counter is cached from here on
  for (auto _ : state) {
    auto added = otel::metrics_counter_add(metrics, kName, 1, kTags);
    benchmark::DoNotOptimize(added);
  }
}

std::mutex baseline_mutex;
std::unordered_map<std::string, std::uint64_t> baseline_counts;

void BM_MutexMapIncrement(benchmark::State& state) {
  for (auto _ : state) {
    std::string key(kName);
    for (const auto& [tag, value] : kTags) {
      key += '|';
      key += tag;
      key += '=';
      key += value;
    }
    std::lock_guard lock(baseline_mutex);
    ++baseline_counts[key];
  }
}

void configure(benchmark::internal::Benchmark* bench) {
  bench->Threads(1)
      ->Threads(8)
      ->Repetitions(5)
      ->ComputeStatistics("min", bench::minimum)
      ->DisplayAggregatesOnly(true)
      ->UseRealTime();
}

}  // namespace

BENCHMARK(BM_MetricsCounterAdd)->Apply(configure);
BENCHMARK(BM_MutexMapIncrement)->Apply(configure);

int main(int argc, char** argv) {
  tarvo::bench::KeptTimes times;
  tarvo::bench::run_benchmarks(argc, argv, times);
  for (const char* threads : {"threads:1", "threads:8"}) {
    times.judge_ratio(std::string("counter add over the mutex map, ") + threads, std::string("BM_MetricsCounterAdd/") + threads,
                      std::string("BM_MutexMapIncrement/") + threads, 3);
  }
  return 0;
}

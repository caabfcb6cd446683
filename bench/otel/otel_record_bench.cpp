// The cost of one recording: metrics_counter_add on a cached counter with
// two tags, side by side with the least a counter named by the same texts
// can cost: the name and tag bytes hashed where they lie and one relaxed
// atomic add on the slot they pick, with no lock and no key built. 1 and 8
// threads (all on the one counter, as the client's are), five repetitions
// each, in one run. The client's periodic reader never fires during the run
// (its interval is an hour) and nothing is sent.

#include "bench/support/run_statistics.hpp"
#include "bench/support/verdict.hpp"
#include "otel/metrics/client.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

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

// FNV-1a over the bytes of a text, folded into `hash`.
std::uint64_t folded(std::uint64_t hash, std::string_view text) {
  for (const char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
  return hash;
}

constexpr std::size_t kSlots = 64;
std::array<std::atomic<std::uint64_t>, kSlots> baseline_counts{};

void BM_AtomicCounterBaseline(benchmark::State& state) {
  for (auto _ : state) {
    std::uint64_t hash = folded(0xcbf29ce484222325ULL, kName);
    for (const auto& [tag, value] : kTags) hash = folded(folded(hash, tag), value);
    baseline_counts[hash % kSlots].fetch_add(1, std::memory_order_relaxed);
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
BENCHMARK(BM_AtomicCounterBaseline)->Apply(configure);

int main(int argc, char** argv) {
  tarvo::bench::KeptTimes times;
  tarvo::bench::run_benchmarks(argc, argv, times);
  for (const char* threads : {"threads:1", "threads:8"}) {
    times.judge_ratio(std::string("counter add over a hashed atomic add, ") + threads,
                      std::string("BM_MetricsCounterAdd/") + threads, std::string("BM_AtomicCounterBaseline/") + threads,
                      3);
  }
  return tarvo::bench::verdict_exit_code();
}

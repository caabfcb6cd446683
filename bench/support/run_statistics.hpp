#pragma once

// The statistics the benchmarks report beside Google Benchmark's mean and
// median: the fastest of the repetitions.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace tarvo::bench {

inline double minimum(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }

// One timed run per repetition, `repetitions` of them, shown as min, mean,
// median and spread in milliseconds; the caller picks real or manual time.
inline benchmark::internal::Benchmark* single_runs(benchmark::internal::Benchmark* bench, int repetitions) {
  return bench->Iterations(1)
      ->Repetitions(repetitions)
      ->ComputeStatistics("min", minimum)
      ->DisplayAggregatesOnly(true)
      ->Unit(benchmark::kMillisecond);
}

}  // namespace tarvo::bench

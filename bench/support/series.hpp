#pragma once

// Timings of one thing measured in rounds, for the benches that time
// outside programs beside ours without Google Benchmark: the fastest and
// the median round.

#include "bench/support/verdict.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::bench {

struct Series {
  std::string name;
  std::vector<double> seconds;

  double min() const { return *std::min_element(seconds.begin(), seconds.end()); }
  double median() const {
    std::vector<double> sorted = seconds;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t n = sorted.size();
    return n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
  }
};

// The seconds `work` takes once, on the steady clock.
inline double seconds_of(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline void print_series(const Series& series) {
  std::printf("  %-44s min %10.3f ms   median %10.3f ms\n", series.name.c_str(), series.min() * 1e3,
              series.median() * 1e3);
}

// `ours` over `base`, fastest round against fastest round and median against
// median, each judged against `limit`; true when both are met.
inline bool judge_series_ratio(std::string_view figure, const Series& ours, const Series& base, double limit) {
  const std::string name(figure);
  const bool fastest = judge_at_most(name + ", min", ours.min() / base.min(), limit);
  const bool median = judge_at_most(name + ", median", ours.median() / base.median(), limit);
  return fastest && median;
}

}  // namespace tarvo::bench

#pragma once

// Timings of one thing measured in rounds, for the benches that time
// outside programs beside ours without Google Benchmark: the fastest and
// the median round.

#include <algorithm>
#include <string>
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

}  // namespace tarvo::bench

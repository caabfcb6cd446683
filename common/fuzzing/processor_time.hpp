#pragma once

// How long a piece of work takes, for the timing checks of fuzz targets:
// processor time, not the wall clock's. The targets run side by side on a
// loaded machine, and a pause of the process is no cost of the work.

#include <algorithm>
#include <ctime>

namespace tarvo::fuzzing {

// The processor seconds `work` took, the least of `rounds` runs.
template <typename F>
double processor_seconds_of(F&& work, int rounds = 1) {
  double best = 1e9;
  for (int round = 0; round < rounds; ++round) {
    const std::clock_t start = std::clock();
    work();
    best = std::min(best, static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC);
  }
  return best;
}

}  // namespace tarvo::fuzzing

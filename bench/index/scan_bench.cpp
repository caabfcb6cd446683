// The root scan over 50,000 small text files in 500 folders: a first scan
// into an empty store, and a rescan after one byte was appended to 1% of the
// files, beside a plain walk that lstat()s every entry (nftw, FTW_PHYS) in
// the same run, so the rescan's cost over the bare metadata walk shows.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "bench/index/note_tree.hpp"
#include "bench/support/run_statistics.hpp"
#include "bench/support/verdict.hpp"
#include "file-watch/root_scan.hpp"

namespace {

using tarvo::bench::kNotes;
using tarvo::bench::kNotesTouchedPerRound;
using tarvo::bench::NoteTree;
using tarvo::file_watch::ScanStats;


// One tree serves all three benchmarks and is written on first use, before any timed loop.
// Appended bytes stay in it, but the number of files never changes, so the expected counts hold in
// any order.
NoteTree& fixture() {
  static NoteTree made("scan-bench-");
  return made;
}

void BM_FirstScan50k(benchmark::State& state) {
  NoteTree& f = fixture();
  for (auto _ : state) {
    state.PauseTiming();
    // Each iteration needs an empty store: over a filled one, the scan would index only changed
    // files and the count check would fail.
    auto [store, root] = f.fresh_store("first.db");
    state.ResumeTiming();
    const ScanStats stats = tarvo::file_watch::scan_root(store, root, {});
    if (stats.indexed != static_cast<std::uint32_t>(kNotes) || stats.errors != 0) {
      state.SkipWithError("the first scan did not index every file");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kNotes);
}

// Unlike the first scan, one store lives through all iterations, so each rescan compares the tree
// with what the previous one recorded. The full scan before the loop sets that base and is not
// timed.
void BM_Rescan50kAfterOnePercentChanged(benchmark::State& state) {
  NoteTree& f = fixture();
  auto [store, root] = f.fresh_store("rescan.db");
  if (tarvo::file_watch::scan_root(store, root, {}).indexed != static_cast<std::uint32_t>(kNotes)) {
    state.SkipWithError("the first scan did not index every file");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    f.touch_one_percent();
    state.ResumeTiming();
    const ScanStats stats = tarvo::file_watch::scan_root(store, root, {});
    // An exact match catches both errors: fewer than 500 means a change was missed, more means
    // unchanged files were indexed again.
    if (stats.indexed != static_cast<std::uint32_t>(kNotesTouchedPerRound) || stats.errors != 0) {
      state.SkipWithError("the rescan did not index exactly the changed files");
      return;
    }
  }
}

void BM_PlainWalk50k(benchmark::State& state) {
  NoteTree& f = fixture();
  for (auto _ : state) {
    // Succeeds only on 50,501 entries: 50,000 files, 500 folders and the root.
    if (!tarvo::bench::plain_walk(f)) {
      state.SkipWithError("the walk missed entries");
      return;
    }
  }
}

}  // namespace

BENCHMARK(BM_FirstScan50k)->Apply([](benchmark::internal::Benchmark* b) { tarvo::bench::single_runs(b, 5)->UseRealTime(); });
BENCHMARK(BM_Rescan50kAfterOnePercentChanged)->Apply([](benchmark::internal::Benchmark* b) { tarvo::bench::single_runs(b, 5)->UseRealTime(); });
BENCHMARK(BM_PlainWalk50k)->Apply([](benchmark::internal::Benchmark* b) { tarvo::bench::single_runs(b, 5)->UseRealTime(); });

int main(int argc, char** argv) {
  tarvo::bench::KeptTimes times;
  tarvo::bench::run_benchmarks(argc, argv, times);
  // At 2,000 files a second, the 50,000 files have 25 s. The names given here must match the
  // registered benchmark functions.
  times.judge_kept_rate_at_least("first scan, median", "BM_FirstScan50k", kNotes, 2000, " files/s");
  times.judge_ratio("rescan over the plain walk", "BM_Rescan50kAfterOnePercentChanged", "BM_PlainWalk50k", 10);
  return tarvo::bench::verdict_exit_code();
}

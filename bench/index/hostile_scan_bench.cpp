// The root scan of 100 ordinary text files beside files made to hurt the
// readers (overlapping ZIP entries, packages over their budgets, workbooks
// that multiply one part, a PDF whose pages share one stream), against the
// same 100 files alone, in one run: what the hostile files add to a scan
// once every extraction is bounded. After the runs it judges the target, by
// the fastest run and by the median: the mixed folder's scan within 1.5
// times the ordinary one's plus the deadlines of the preparations that
// overran.

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <mutex>
#include <utility>
#include <vector>

#include "bench/support/run_statistics.hpp"
#include "bench/support/scratch_dir.hpp"
#include "bench/support/verdict.hpp"
#include "file-watch/log_target.hpp"
#include "file-watch/root_scan.hpp"
#include "file-watch/tests/hostile_files.hpp"
#include "store/migrate.hpp"
#include "store/workspace_repo.hpp"

namespace {

namespace fs = std::filesystem;
// Goes into both folders and is the base of both expected counts, so the two scans differ only by
// the hostile files.
constexpr int kOrdinaryFiles = 100;

// Callers dereference their results right after a failed check calls this, which holds only
// because it never returns. abort runs no destructors.
[[noreturn]] void bench_failure(const char* what) {
  std::fprintf(stderr, "tarvo_hostile_scan_bench: %s\n", what);
  std::abort();
}

// Member order matters: both paths are built from scratch, so it has to be declared first. The
// constructor body then writes the files, once the paths exist.
struct Folders {
  tarvo::bench::ScratchDir scratch{TARVO_BENCH_SCRATCH_DIR, "hostile-scan-bench-"};
  fs::path ordinary = scratch.path() / "ordinary";
  fs::path mixed = scratch.path() / "mixed";

  Folders() {
    tarvo::file_watch::testing::write_ordinary_files(ordinary, kOrdinaryFiles);
    tarvo::file_watch::testing::write_ordinary_files(mixed, kOrdinaryFiles);
    tarvo::file_watch::testing::write_hostile_files(mixed);
  }
};

// Counts the scan's reports of a preparation that passed its deadline.
class OverrunCounter : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Reads and zeroes the count in one step under the lock, so a call before a scan drops earlier
  // reports and the call after it returns that scan's alone.
  std::uint32_t take() {
    std::lock_guard lock(mutex_);
    return std::exchange(count_, 0);
  }

 protected:
  // Runs with the base sink's mutex_ already held by log(), the same mutex take() locks. That is
  // why count_ needs no lock of its own, and locking mutex_ here would deadlock.
  void sink_it_(const spdlog::details::log_msg& message) override {
    const std::string_view text(message.payload.data(), message.payload.size());
    if (text.find(tarvo::file_watch::kPreparationOverran) != std::string_view::npos) ++count_;
  }
  void flush_() override {}

 private:
  std::uint32_t count_ = 0;
};

// ms gets one entry for each iteration, while overruns is a sum over all of them; judge_target
// divides one by the other's size.
struct Runs {
  std::vector<double> ms;
  std::uint32_t overruns = 0;
};

Runs ordinary_runs;
Runs mixed_runs;

// The static initializer adds the sink to the log once, however often this is called; a second
// sink would count each report twice. The first call comes in paused time, before the scan whose
// reports it has to catch.
std::shared_ptr<OverrunCounter>& overrun_counter() {
  static auto counter = [] {
    auto made = std::make_shared<OverrunCounter>();
    tarvo::file_watch::file_watch_log()->sinks().push_back(made);
    return made;
  }();
  return counter;
}

// Made on first use, when a benchmark evaluates its arguments, so writing the files stays out of
// every measured time.
Folders& folders() {
  static Folders made;
  return made;
}

std::pair<tarvo::store::Store, tarvo::file_watch::ScanRoot> fresh_store(const fs::path& root) {
  const fs::path db = folders().scratch.path() / "scan.db";
  // The write-ahead log and shared-memory files go with the database, since SQLite would otherwise
  // find an old log beside a new file. Removing a file that does not exist is no error, which
  // covers the first call.
  for (const auto* suffix : {"", "-wal", "-shm"}) fs::remove(db.string() + suffix);
  auto opened = tarvo::store::open_store_at(db);
  if (!opened || !tarvo::store::migrate_store(*opened)) bench_failure("cannot open the store");
  auto workspace = tarvo::store::repo_create_workspace(*opened, "bench");
  if (!workspace) bench_failure("cannot create the workspace");
  auto added = tarvo::store::repo_add_root(*opened, workspace->id, root);
  if (!added) bench_failure("cannot add the root");
  return {std::move(*opened), tarvo::file_watch::ScanRoot{added->id, root}};
}

void scan(benchmark::State& state, const fs::path& root, std::uint32_t expected_indexed, Runs& runs) {
  for (auto _ : state) {
    state.PauseTiming();
    auto [store, scan_root] = fresh_store(root);
    overrun_counter()->take();
    state.ResumeTiming();
    // A clock of its own keeps each run's time for the verdict and leaves out the store's
    // destruction, which comes at the end of the iteration after timing has resumed.
    const auto started = std::chrono::steady_clock::now();
    const auto stats = tarvo::file_watch::scan_root(store, scan_root, {});
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - started;
    runs.ms.push_back(took.count());
    runs.overruns += overrun_counter()->take();
    if (stats.indexed != expected_indexed) {
      state.SkipWithError("the scan did not index the files it should");
      return;
    }
  }
}

void BM_ScanOrdinaryFolder(benchmark::State& state) {
  scan(state, folders().ordinary, kOrdinaryFiles, ordinary_runs);
}

// The file whose name is not UTF-8 is refused; every other hostile file is
// indexed.
void BM_ScanMixedFolder(benchmark::State& state) {
  scan(state, folders().mixed,
       kOrdinaryFiles + static_cast<std::uint32_t>(tarvo::file_watch::testing::kHostileFiles.size()), mixed_runs);
}

// Sorts a copy, so the recorded order stays. Times of 40, 10 and 20 give 20; with 30 added, the
// middle two give 25. An empty list would index out of range, so judge_target checks for that
// first.
double median(const std::vector<double>& runs) {
  std::vector<double> values = runs;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void judge_target() {
  if (ordinary_runs.ms.empty() || mixed_runs.ms.empty()) {
    tarvo::bench::judge_unmeasured("mixed folder scan", ordinary_runs.ms.empty() ? "the ordinary folder's scan did not run"
                                                                                 : "the mixed folder's scan did not run");
    return;
  }
  // The allowance is the mean number of overruns in a run times the deadline: 6 overruns in 3 runs
  // allow two deadlines. The same allowance serves both the minimum and the median.
  const double fired_ms = static_cast<double>(mixed_runs.overruns) /
                          static_cast<double>(mixed_runs.ms.size()) *
                          static_cast<double>(tarvo::file_watch::kPreparationDeadline.count());
  // Both pairs need the same type for this list to compile, so median has to keep the signature of
  // minimum.
  for (const auto& [what, pick] : {std::pair{"min", &tarvo::bench::minimum}, std::pair{"median", &median}}) {
    const double ordinary = pick(ordinary_runs.ms);
    const std::string figure =
        fmt::format("mixed folder scan, {} (1.5 x ordinary {:.1f} ms + budgets fired {:.0f} ms)", what, ordinary,
                    fired_ms);
    // With an ordinary time of 200 ms and no overruns, the mixed scan may take up to 300 ms.
    tarvo::bench::judge_at_most(figure, pick(mixed_runs.ms), 1.5 * ordinary + fired_ms, " ms");
  }
}

}  // namespace

BENCHMARK(BM_ScanOrdinaryFolder)->Apply([](benchmark::internal::Benchmark* b) {
  tarvo::bench::single_runs(b, 3)->UseRealTime();
});
BENCHMARK(BM_ScanMixedFolder)->Apply([](benchmark::internal::Benchmark* b) {
  tarvo::bench::single_runs(b, 3)->UseRealTime();
});

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Has to follow the runs, which fill the two lists it reads. A command-line filter that leaves
  // out one benchmark gives an unmeasured verdict, not a division by zero.
  judge_target();
  return tarvo::bench::verdict_exit_code();
}

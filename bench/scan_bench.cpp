// The root scan over 50,000 small text files in 500 folders: a first scan
// into an empty store, and a rescan after one byte was appended to 1% of the
// files, beside a plain walk that lstat()s every entry (nftw, FTW_PHYS) in
// the same run, so the rescan's cost over the bare metadata walk shows.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "bench/scratch_dir.hpp"
#include "file-watch/root_scan.hpp"
#include "store/connection.hpp"
#include "store/migrate.hpp"
#include "store/workspace_repo.hpp"

namespace {

namespace fs = std::filesystem;
using tarvo::file_watch::ScanRoot;
using tarvo::file_watch::ScanStats;

// Times a first scan, a rescan after few changes and a plain nftw walk over the same tree. The
// three benchmarks share one Fixture, made on first use before a timed loop starts, and the two
// scan benchmarks each take a newly migrated store from it. Bytes appended for a rescan stay on
// disk, so files grow from one repetition to the next while their number stays fixed, which the
// count checks rely on.
constexpr int kFolders = 500;
constexpr int kFilesPerFolder = 100;
constexpr int kFiles = kFolders * kFilesPerFolder;
// 50,000 / 100 gives 500 files per rescan.
constexpr int kTouchedPerRescan = kFiles / 100;

double minimum(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "scan_bench: %s\n", what);
  std::abort();
}

// The folder comes from the remainder, so neighbouring numbers land in different folders: 1234
// becomes folder-234/note-01234.txt.
fs::path file_path(const fs::path& root, int n) {
  return root / fmt::format("folder-{:03}", n % kFolders) / fmt::format("note-{:05}.txt", n);
}

void append_byte(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0 || ::write(fd, "+", 1) != 1) fail("cannot append to a file");
  ::close(fd);
}

struct Fixture {
  tarvo::bench::ScratchDir scratch{TARVO_BENCH_SCRATCH_DIR, "scan-bench-"};
  // The stores lie beside this folder, not in it, so their database files are neither scanned nor
  // counted by the walk. scratch must stay declared first, as this initialiser uses it.
  fs::path root = scratch.path() / "root";
  // Runs on across repetitions, so later rescans move on to other files.
  int next_touched = 0;

  Fixture() {
    // Folders come first, because O_CREAT makes a file but not its parent folder.
    for (int f = 0; f < kFolders; ++f) fs::create_directories(root / fmt::format("folder-{:03}", f));
    for (int n = 0; n < kFiles; ++n) {
      const std::string text = fmt::format("Meeting note {} about the quarterly budget and plans.\n", n);
      const int fd = ::open(file_path(root, n).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        fail("cannot write the fixture");
      }
      ::close(fd);
    }
  }

  // A migrated store with one workspace holding the root.
  std::pair<tarvo::store::Store, ScanRoot> fresh_store(const std::string& name) {
    const fs::path db = scratch.path() / name;
    // SQLite keeps its log and shared memory in these side files; one left from an earlier
    // repetition must not be paired with the new database. Removing a missing file is not an
    // error.
    for (const auto* suffix : {"", "-wal", "-shm"}) fs::remove(db.string() + suffix);
    auto opened = tarvo::store::open_store_at(db);
    if (!opened || !tarvo::store::migrate_store(*opened)) fail("cannot open the store");
    auto workspace = tarvo::store::repo_create_workspace(*opened, "bench");
    if (!workspace) fail("cannot create the workspace");
    auto added = tarvo::store::repo_add_root(*opened, workspace->id, root);
    if (!added) fail("cannot add the root");
    return {std::move(*opened), ScanRoot{added->id, root}};
  }

  void touch_one_percent() {
    for (int i = 0; i < kTouchedPerRescan; ++i) {
      // 97 shares no factor with 50,000, so 50,000 steps in a row hit different files and the 500
      // of one rescan are distinct. Step 516 gives 50,052, which wraps to file 52.
      append_byte(file_path(root, (next_touched * 97) % kFiles));
      ++next_touched;
    }
  }
};

Fixture& fixture() {
  static Fixture made;
  return made;
}

void BM_FirstScan50k(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    // Making and migrating the store is kept out of the measured time.
    state.PauseTiming();
    auto [store, root] = f.fresh_store("first.db");
    state.ResumeTiming();
    const ScanStats stats = tarvo::file_watch::scan_root(store, root, {});
    // A scan that skipped files would look fast, so the counts must match exactly. Leaving the
    // loop early is allowed after SkipWithError.
    if (stats.indexed != static_cast<std::uint32_t>(kFiles) || stats.errors != 0) {
      state.SkipWithError("the first scan did not index every file");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}

void BM_Rescan50kAfterOnePercentChanged(benchmark::State& state) {
  Fixture& f = fixture();
  // Each repetition calls this function again, so it starts from a new store and an untimed full
  // scan.
  auto [store, root] = f.fresh_store("rescan.db");
  if (tarvo::file_watch::scan_root(store, root, {}).indexed != static_cast<std::uint32_t>(kFiles)) {
    state.SkipWithError("the first scan did not index every file");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    f.touch_one_percent();
    state.ResumeTiming();
    const ScanStats stats = tarvo::file_watch::scan_root(store, root, {});
    if (stats.indexed != static_cast<std::uint32_t>(kTouchedPerRescan) || stats.errors != 0) {
      state.SkipWithError("the rescan did not index exactly the changed files");
      return;
    }
  }
}

std::uint64_t walked_entries = 0;

// Returning 0 tells nftw to go on; another value would end the walk and become its result.
int count_entry(const char*, const struct stat*, int, struct FTW*) {
  ++walked_entries;
  return 0;
}

void BM_PlainWalk50k(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    walked_entries = 0;
    // nftw may hold up to 64 folders open at once, and FTW_PHYS keeps it from following symbolic
    // links.
    if (::nftw(f.root.c_str(), count_entry, 64, FTW_PHYS) != 0) {
      state.SkipWithError("nftw failed");
      return;
    }
    // Files, folders and the root itself: 50,000 + 500 + 1 = 50,501 entries.
    if (walked_entries != static_cast<std::uint64_t>(kFiles + kFolders + 1)) {
      state.SkipWithError("the walk missed entries");
      return;
    }
  }
}

}  // namespace

// One iteration per repetition gives five separate figures, which the added min statistic sums up.
// Real time is used so that waiting for the disk counts too.
BENCHMARK(BM_FirstScan50k)
    ->Iterations(1)
    ->Repetitions(5)
    ->ComputeStatistics("min", minimum)
    ->DisplayAggregatesOnly(true)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rescan50kAfterOnePercentChanged)
    ->Iterations(1)
    ->Repetitions(5)
    ->ComputeStatistics("min", minimum)
    ->DisplayAggregatesOnly(true)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainWalk50k)
    ->Iterations(1)
    ->Repetitions(5)
    ->ComputeStatistics("min", minimum)
    ->DisplayAggregatesOnly(true)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

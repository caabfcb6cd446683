// The root scan of 100 ordinary text files beside files made to hurt the
// readers (overlapping ZIP entries, packages over their budgets, workbooks
// that multiply one part, a PDF whose pages share one stream), against the
// same 100 files alone, in one run: what the hostile files add to a scan
// once every extraction is bounded.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

#include "bench/run_statistics.hpp"
#include "bench/scratch_dir.hpp"
#include "file-watch/root_scan.hpp"
#include "file-watch/tests/hostile_files.hpp"
#include "store/migrate.hpp"
#include "store/workspace_repo.hpp"

namespace {

namespace fs = std::filesystem;
constexpr int kOrdinaryFiles = 100;

[[noreturn]] void bench_failure(const char* what) {
  std::fprintf(stderr, "hostile_scan_bench: %s\n", what);
  std::abort();
}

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

Folders& folders() {
  static Folders made;
  return made;
}

std::pair<tarvo::store::Store, tarvo::file_watch::ScanRoot> fresh_store(const fs::path& root) {
  const fs::path db = folders().scratch.path() / "scan.db";
  for (const auto* suffix : {"", "-wal", "-shm"}) fs::remove(db.string() + suffix);
  auto opened = tarvo::store::open_store_at(db);
  if (!opened || !tarvo::store::migrate_store(*opened)) bench_failure("cannot open the store");
  auto workspace = tarvo::store::repo_create_workspace(*opened, "bench");
  if (!workspace) bench_failure("cannot create the workspace");
  auto added = tarvo::store::repo_add_root(*opened, workspace->id, root);
  if (!added) bench_failure("cannot add the root");
  return {std::move(*opened), tarvo::file_watch::ScanRoot{added->id, root}};
}

void scan(benchmark::State& state, const fs::path& root, std::uint32_t expected_indexed) {
  for (auto _ : state) {
    state.PauseTiming();
    auto [store, scan_root] = fresh_store(root);
    state.ResumeTiming();
    const auto stats = tarvo::file_watch::scan_root(store, scan_root, {});
    if (stats.indexed != expected_indexed) {
      state.SkipWithError("the scan did not index the files it should");
      return;
    }
  }
}

void BM_ScanOrdinaryFolder(benchmark::State& state) { scan(state, folders().ordinary, kOrdinaryFiles); }

// The file whose name is not UTF-8 is refused; every other hostile file is
// indexed.
void BM_ScanMixedFolder(benchmark::State& state) {
  scan(state, folders().mixed,
       kOrdinaryFiles + static_cast<std::uint32_t>(tarvo::file_watch::testing::kHostileFiles.size()));
}

}  // namespace

BENCHMARK(BM_ScanOrdinaryFolder)->Apply([](benchmark::internal::Benchmark* b) {
  tarvo::bench::single_runs(b, 3)->UseRealTime();
});
BENCHMARK(BM_ScanMixedFolder)->Apply([](benchmark::internal::Benchmark* b) {
  tarvo::bench::single_runs(b, 3)->UseRealTime();
});

BENCHMARK_MAIN();

// list_dir of a folder of 100,000 files beside the bare listing it is built
// on (readdir plus one fstatat per entry, names kept), in the same run, so
// the cost of sorting, the hidden filter and the result object shows as the
// difference between the two.

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "assistant/chat/executors/list_dir_executor.hpp"
#include "bench/support/scratch_dir.hpp"
#include "bench/support/verdict.hpp"
#include "store/connection.hpp"
#include "store/migrate.hpp"

namespace {

// Sets the number of files made and the count both benchmarks check for, so the two sides are held
// to the same folder.
constexpr int kEntries = 100'000;

double minimum(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }

// The folder of 100,000 empty files, made once, on the build folder's disk.
struct Fixture {
  // Declared first because the initializer of folder reads its path, and so destroyed last, after
  // the store is closed.
  tarvo::bench::ScratchDir scratch{TARVO_BENCH_SCRATCH_DIR, "list-dir-bench-"};
  std::filesystem::path folder = scratch.path() / "many";
  std::optional<tarvo::store::Store> store;

  Fixture() {
    std::filesystem::create_directory(folder);
    for (int i = 0; i < kEntries; ++i) {
      // 7919 shares no factor with 100,000, so the numbers are all different yet out of order: i =
      // 1 gives 007919, i = 13 gives 102,947 % 100,000 = 002947. The largest product, 99,999 *
      // 7919, is about 792 million and fits an int.
      const std::string name = (folder / fmt::format("file-{:06}.txt", (i * 7919) % kEntries)).string();
      // Without O_EXCL a repeated name would just reopen the earlier file and leave the folder
      // short, so the names above have to be distinct.
      const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      if (fd < 0) {
        std::perror("open");
        std::abort();
      }
      ::close(fd);
    }
    auto opened = tarvo::store::open_store_at(":memory:");
    if (!opened || !tarvo::store::migrate_store(*opened)) std::abort();
    store.emplace(std::move(*opened));
    // The workspace row goes in first because the root row names it by id 1. The root is the
    // scratch folder, the parent of the folder that gets listed.
    if (!store->connection.execute("INSERT INTO workspaces(id, name, created_at) VALUES (1, 'w', 0)") ||
        !store->connection.execute("INSERT INTO roots(workspace_id, path, added_at) VALUES (1, ?1, 0)",
                                   scratch.path().string())) {
      std::abort();
    }
  }
};

// Built on the first call and shared by both benchmarks. They call it ahead of their loops, so
// making the files is not timed.
Fixture& fixture() {
  static Fixture made;
  return made;
}

void BM_ListDir100k(benchmark::State& state) {
  Fixture& f = fixture();
  const nlohmann::json arguments{{"path", f.folder.string()}};
  for (auto _ : state) {
    auto listing = tarvo::assistant::run_list_dir(f.store->connection, arguments);
    if (!listing || listing->at("total") != kEntries) {
      state.SkipWithError("list_dir did not list the folder");
      return;
    }
    benchmark::DoNotOptimize(listing);
  }
}

void BM_BareReaddirFstatat100k(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    DIR* dir = ::opendir(f.folder.c_str());
    if (dir == nullptr) {
      state.SkipWithError("opendir failed");
      return;
    }
    std::vector<std::string> names;
    std::uint64_t bytes = 0;
    // An entry is only good until the next readdir on the same stream, hence the copy of its name
    // below. Null means the end or an error; the count check after the loop catches a listing cut
    // short.
    while (const dirent* entry = ::readdir(dir)) {
      if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
      struct stat info {};
      // The stat is relative to the open folder, so no full path is built, and a link would be
      // described itself, not its target.
      if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
      names.emplace_back(entry->d_name);
      bytes += static_cast<std::uint64_t>(info.st_size);
    }
    ::closedir(dir);
    // Checked after closedir, so the early return leaves no stream open.
    if (names.size() != static_cast<std::size_t>(kEntries)) {
      state.SkipWithError("the bare listing missed entries");
      return;
    }
    benchmark::DoNotOptimize(names);
    benchmark::DoNotOptimize(bytes);
  }
}

}  // namespace

BENCHMARK(BM_ListDir100k)
    ->Repetitions(7)
    ->ComputeStatistics("min", minimum)
    ->DisplayAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareReaddirFstatat100k)
    ->Repetitions(7)
    ->ComputeStatistics("min", minimum)
    ->DisplayAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  tarvo::bench::KeptTimes times;
  tarvo::bench::run_benchmarks(argc, argv, times);
  // The names must match the registered functions, and the times exist only once run_benchmarks
  // has returned.
  times.judge_ratio("list_dir over bare readdir and fstatat", "BM_ListDir100k", "BM_BareReaddirFstatat100k", 3);
  return tarvo::bench::verdict_exit_code();
}

// The permission model's access decision for 10,000 native paths against a
// 50-entry profile, each path converted to its path URI first, beside a
// bare loop that makes the same longest-prefix decision over pre-split
// std::string components, in one run. Both decide the same answers, checked
// before timing; the ratio of their times is printed at the end.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "bench/support/run_statistics.hpp"
#include "bench/support/verdict.hpp"
#include "protocol/resolution.hpp"

namespace {

using tarvo::protocol::AccessModel;
using tarvo::protocol::FileSystemAccess;
using tarvo::protocol::FileSystemPolicy;
using tarvo::protocol::FileSystemSandboxEntry;

constexpr int kEntries = 50;
constexpr int kPaths = 10'000;
constexpr int kRepetitions = 10;

// Starts at index 1 to step over the leading slash, so the path must be absolute. "/home/u" gives
// {"home", "u"}, and "/" gives an empty list, which makes the root entry a prefix of every path.
std::vector<std::string> split(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 1;
  while (start < path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

struct BareEntry {
  std::vector<std::string> components;
  FileSystemAccess access;
};

struct Fixture {
  FileSystemPolicy policy;
  std::vector<std::string> entry_paths;
  std::vector<BareEntry> bare_entries;
  // Native paths as the program holds them.
  std::vector<std::filesystem::path> paths;
  std::vector<std::vector<std::string>> split_paths;

  Fixture() {
    const FileSystemAccess accesses[] = {FileSystemAccess::kRead, FileSystemAccess::kWrite, FileSystemAccess::kDeny};
    entry_paths.push_back("/");
    for (int i = 1; i < kEntries; ++i) {
      // Nested three deep in ten project folders, so most paths meet several
      // containing entries.
      const int depth = i % 3;
      // The remainder by 3 sets both the depth here and the access below, so project folders are
      // read, src folders write and generated folders deny. For i = 17 this gives
      // /home/u/project-7/src-1/generated with deny. Some project folders repeat, as for i = 3 and
      // i = 33, but always with the same access.
      std::string path = fmt::format("/home/u/project-{}", i % 10);
      if (depth >= 1) path += fmt::format("/src-{}", i / 10);
      if (depth >= 2) path += "/generated";
      entry_paths.push_back(path);
    }
    // One pass fills both lists, so the two sides hold the same entries in the same order.
    for (int i = 0; i < kEntries; ++i) {
      const auto access = i == 0 ? FileSystemAccess::kRead : accesses[i % 3];
      policy.entries.push_back(
          FileSystemSandboxEntry{tarvo::platform::path_uri_from_path(entry_paths[i]), access, std::nullopt});
      bare_entries.push_back({split(entry_paths[i]), access});
    }
    for (int i = 0; i < kPaths; ++i) {
      // File 7 is /home/u/project-7/src-1/generated/file-7.txt: it lies under "/", project-7 (i =
      // 27) and the generated folder of i = 17, whose deny wins as the longest. Projects 10 and 11
      // have no entry of their own, so their files fall back to the root's read.
      paths.push_back(fmt::format("/home/u/project-{}/src-{}/generated/file-{}.txt", i % 12, i % 6, i));
    }
    // Split in a pass of their own, so the bare loop's strings lie together
    // in memory as a prepared list would.
    for (const auto& path : paths) split_paths.push_back(split(path.native()));
  }
};

Fixture& fixture() {
  // Built on the first call, which main makes before any timing, and shared by both benchmarks
  // afterwards.
  static Fixture made;
  return made;
}

FileSystemAccess bare_decision(const std::vector<BareEntry>& entries, const std::vector<std::string>& path) {
  const BareEntry* winner = nullptr;
  // The size test must come first, since std::equal reads as many components from the path as the
  // entry has. Comparing whole components keeps project-1 from matching project-10.
  for (const auto& entry : entries) {
    if (entry.components.size() > path.size() ||
        !std::equal(entry.components.begin(), entry.components.end(), path.begin())) {
      continue;
    }
    // More components win; at equal length the greater enum value wins, so the result doesn't
    // depend on entry order.
    if (winner == nullptr || entry.components.size() > winner->components.size() ||
        (entry.components.size() == winner->components.size() && entry.access >= winner->access)) {
      winner = &entry;
    }
  }
  return winner == nullptr ? FileSystemAccess::kDeny : winner->access;
}

std::vector<FileSystemAccess> model_decisions(const Fixture& f) {
  // Building the context and the model counts towards the measured time, as does each path's
  // conversion to a URI below.
  const AccessModel model(f.policy, *tarvo::protocol::build_resolution_context("/home/u/project-0"));
  std::vector<FileSystemAccess> out;
  out.reserve(f.paths.size());
  for (const auto& path : f.paths) out.push_back(model.access_for(tarvo::platform::path_uri_from_path(path)));
  return out;
}

std::vector<FileSystemAccess> bare_decisions(const Fixture& f) {
  std::vector<FileSystemAccess> out;
  out.reserve(f.split_paths.size());
  // Results follow the order of the paths, as in model_decisions, so main can compare the two
  // vectors position by position.
  for (const auto& path : f.split_paths) out.push_back(bare_decision(f.bare_entries, path));
  return out;
}

// Milliseconds, one value per iteration. A side left out by a benchmark filter leaves its vector
// empty, which main checks for.
std::vector<double> model_times;
std::vector<double> bare_times;

template <class Decide>
void timed(benchmark::State& state, Decide decide, std::vector<double>& times) {
  Fixture& f = fixture();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto decisions = decide(f);
    // The clock stops before the decisions are destroyed, so freeing them isn't counted.
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    benchmark::DoNotOptimize(decisions);
    // The library takes seconds here and uses them only because the registrations ask for manual
    // time.
    state.SetIterationTime(took.count());
    times.push_back(took.count() * 1000.0);
  }
}

void BM_AccessModel10kPaths(benchmark::State& state) { timed(state, model_decisions, model_times); }
void BM_BareLongestPrefix10kPaths(benchmark::State& state) { timed(state, bare_decisions, bare_times); }

BENCHMARK(BM_AccessModel10kPaths)->Apply([](auto* b) { tarvo::bench::single_runs(b, kRepetitions)->UseManualTime(); });
BENCHMARK(BM_BareLongestPrefix10kPaths)->Apply([](auto* b) {
  tarvo::bench::single_runs(b, kRepetitions)->UseManualTime();
});

constexpr std::string_view kFigure = "access model over the bare loop, median";

// Needs at least one value. The copy taken by value is sorted, leaving the caller's order alone;
// ten values give the mean of sorted positions 4 and 5.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const Fixture& f = fixture();
  // A ratio means something only if both sides do the same work, so differing answers end the run
  // before timing.
  if (model_decisions(f) != bare_decisions(f)) {
    tarvo::bench::judge_unmeasured(kFigure, "the access model and the bare loop decide differently");
    return tarvo::bench::verdict_exit_code();
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Must precede the statistics below, which can't be taken from an empty vector.
  if (model_times.empty() || bare_times.empty()) {
    tarvo::bench::judge_unmeasured(kFigure, model_times.empty() ? "the access model's side did not run"
                                                                : "the bare loop's side did not run");
    return tarvo::bench::verdict_exit_code();
  }
  const double model_min = tarvo::bench::minimum(model_times);
  const double bare_min = tarvo::bench::minimum(bare_times);
  std::printf("access model: min %.3f ms, median %.3f ms\n", model_min, median(model_times));
  std::printf("bare loop:    min %.3f ms, median %.3f ms\n", bare_min, median(bare_times));
  std::printf("ratio: min %.2fx, median %.2fx (limit 5x)\n", model_min / bare_min,
              median(model_times) / median(bare_times));
  // Only the ratio of medians is judged; the minimum ratio is just printed.
  tarvo::bench::judge_at_most(kFigure, median(model_times) / median(bare_times), 5);
  return tarvo::bench::verdict_exit_code();
}

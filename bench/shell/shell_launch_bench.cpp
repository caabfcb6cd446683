// A shell command from the desktop's side, from end to end: the launch (the
// runner command line, the held and checked ShellRuntime folder), the start
// in its own process group with its watchdog and readers, the runner, the
// command runner and bubblewrap, for `/bin/true`; beside bwrap started
// directly with the options the command runner gives it (the launch's
// permission profile and environment for the same command). The sandbox setup
// is made current by runs before the timing, and left to settle. Thirty
// rounds of each, alternating, in one run; the figure to read is
// launch_over_bwrap (median against median, at most 3). Beside it, the same
// command with 400 writable roots against one (many_over_one, at most 2):
// each root must cost its share, not more. And a one-root command on a
// sandbox home that granted 400 roots before against the same command on a
// home that never did (after_many_over_fresh, at most 1.1): what was
// granted once must not weigh on every later launch. And the same command
// in a working folder of 60,000 folders against one of 10
// (large_over_small, at most 1.5): the guard's look must not grow with the
// root. Every target is
// printed with MET or MISSED once the benchmarks have run (a benchmark that
// did not run, filtered out or failed, misses its figure), and the program
// exits 1 when one is missed.
//
// As root the bench first becomes uid 65534, so that the runner takes the
// modelled road: a benchmark never makes accounts on the machine. The
// program must stand beside the build's ShellRuntime folder.

#include <benchmark/benchmark.h>

#include "bench/shell/bwrap_baseline.hpp"
#include "bench/shell/launched_options.hpp"
#include "bench/support/verdict.hpp"
#include "sandbox/command_run.hpp"
#include "sandbox/shell_launch.hpp"
#include "shell-runtime/launch/checked_digest.hpp"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace tarvo;

constexpr int kRounds = 30;
constexpr int kManyRoots = 400;
constexpr double kLaunchTarget = 3.0;
constexpr double kManyRootsTarget = 2.0;
constexpr double kAfterManyTarget = 1.1;
constexpr int kLargeRootFolders = 60000;
constexpr int kSmallRootFolders = 10;
constexpr double kLargeRootTarget = 1.5;

bench::UnprivilegedPlaces places;

// `/bin/true` in the working folder (or in `work`), with `extra_roots`
// more writable roots beside it.
sandbox::SandboxCommandRequest true_request(int extra_roots = 0, const fs::path& work = {}) {
  sandbox::SandboxCommandRequest request;
  request.program = "/bin/true";
  std::vector<fs::path> roots = {work.empty() ? places.work : work};
  request.cwd = roots.front();
  for (int i = 0; i < extra_roots; ++i) {
    roots.push_back(places.base / "roots" / std::to_string(i));
    fs::create_directories(roots.back());
  }
  request.policy = sandbox::WorkspaceWrite{roots, false, true};
  return request;
}

// A command that fails ends the benchmark that ran it, whose figure is then
// missed.
struct LaunchFailed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

double launched_true(int extra_roots = 0, const fs::path& work = {}) {
  sandbox::SandboxCommandRequest request = true_request(extra_roots, work);
  const auto start = std::chrono::steady_clock::now();
  auto output = sandbox::run_sandboxed_command(std::move(request));
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (!output) throw LaunchFailed(output.error().message());
  if (output->exit_code != 0) throw LaunchFailed("/bin/true failed in the sandbox: " + output->stderr_bytes);
  return ms;
}

// Runs `body`, or ends the benchmark with why a launch failed.
template <typename Body>
void or_skipped(benchmark::State& state, Body&& body) {
  try {
    body();
  } catch (const LaunchFailed& failed) {
    state.SkipWithError(failed.what());
  }
}

// Runs `warm_up` (the launches that make each home's setup current), waits
// and runs it again: as on a machine where the sandbox was set up before,
// the helper copy a home's first run placed has its digest recorded only
// once it has lain unchanged, and a side whose home is newer would pay for
// hashing the copy in its timed rounds.
template <typename WarmUp>
void settled(WarmUp&& warm_up) {
  warm_up();
  std::this_thread::sleep_for(shell_runtime::kDigestRecordMargin + std::chrono::milliseconds(500));
  warm_up();
}

void BM_LaunchTrue(benchmark::State& state) {
  or_skipped(state, [&] {
    settled([] { launched_true(); });
    const bench::BwrapPlaces bare{.user = places.user, .home = places.state / "tarvo" / "ShellSandbox", .work = places.work};
    const bench::BwrapRequest options = bench::launched_options(true_request());
    std::vector<double> launched, bwrap;
    for (auto _ : state) {
      for (int round = 0; round < kRounds; ++round) {
        launched.push_back(launched_true());
        bwrap.push_back(bench::bare_bwrap_true(bare, options));
      }
    }
    bench::report_side_by_side(state, "launch_over_bwrap", "launch", launched, "bwrap", bwrap);
  });
}

BENCHMARK(BM_LaunchTrue)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ManyWritableRoots(benchmark::State& state) {
  or_skipped(state, [&] {
    // The setup made current for both sets of roots first.
    settled([] {
      launched_true(kManyRoots - 1);
      launched_true();
    });
    std::vector<double> many, one;
    for (auto _ : state) {
      for (int round = 0; round < kRounds / 3; ++round) {
        many.push_back(launched_true(kManyRoots - 1));
        one.push_back(launched_true());
      }
    }
    bench::report_side_by_side(state, "many_over_one", "roots_400", many, "roots_1", one);
  });
}

BENCHMARK(BM_ManyWritableRoots)->Iterations(1)->Unit(benchmark::kMillisecond);

// Runs `/bin/true` with one root on the sandbox home of `state_folder`.
double launched_true_in(const fs::path& state_folder) {
  ::setenv("XDG_STATE_HOME", state_folder.c_str(), 1);
  const double ms = launched_true();
  ::setenv("XDG_STATE_HOME", places.state.c_str(), 1);
  return ms;
}

void BM_OneRootAfterManyGranted(benchmark::State& state) {
  or_skipped(state, [&] {
    // Two sandbox homes of the same user: one that granted 400 roots before
    // (this bench's own, from the run above or made here) and one that
    // never granted more than the one.
    const fs::path fresh = places.base / "fresh-state";
    fs::create_directories(fresh);
    settled([&] {
      launched_true(kManyRoots - 1);
      launched_true();
      launched_true_in(fresh);
    });
    std::vector<double> after, before;
    for (auto _ : state) {
      for (int round = 0; round < kRounds; ++round) {
        after.push_back(launched_true());
        before.push_back(launched_true_in(fresh));
      }
    }
    bench::report_side_by_side(state, "after_many_over_fresh", "after_400", after, "fresh", before);
  });
}

BENCHMARK(BM_OneRootAfterManyGranted)->Iterations(1)->Unit(benchmark::kMillisecond);

// A working folder of `folders` folders, ten to a folder, a file in each.
fs::path root_of(const std::string& name, int folders) {
  const fs::path root = places.base / name;
  fs::create_directories(root);
  std::vector<fs::path> made = {root};
  for (std::size_t next = 0; static_cast<int>(made.size()) < folders + 1; ++next) {
    for (int i = 0; i < 10 && static_cast<int>(made.size()) < folders + 1; ++i) {
      made.push_back(made[next] / ("d" + std::to_string(i)));
      fs::create_directory(made.back());
      std::ofstream(made.back() / "file.txt") << "x";
    }
  }
  return root;
}

void BM_LargeRoot(benchmark::State& state) {
  or_skipped(state, [&] {
    const fs::path large = root_of("large-root", kLargeRootFolders);
    const fs::path small = root_of("small-root", kSmallRootFolders);
    settled([&] {
      launched_true(0, large);
      launched_true(0, small);
    });
    std::vector<double> large_times, small_times;
    for (auto _ : state) {
      for (int round = 0; round < kRounds / 3; ++round) {
        large_times.push_back(launched_true(0, large));
        small_times.push_back(launched_true(0, small));
      }
    }
    bench::report_side_by_side(state, "large_over_small", "folders_60000", large_times, "folders_10", small_times);
  });
}

BENCHMARK(BM_LargeRoot)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  places = bench::prepare_unprivileged_places(bench::beside_program("slb-XXXXXX").string());
  benchmark::Initialize(&argc, argv);
  bench::KeptTimes times;
  benchmark::RunSpecifiedBenchmarks(&times);
  (void)times.judge_kept_at_most("launch_over_bwrap", "BM_LaunchTrue", "launch_over_bwrap", kLaunchTarget, "x");
  (void)times.judge_kept_at_most("many_over_one", "BM_ManyWritableRoots", "many_over_one", kManyRootsTarget, "x");
  (void)times.judge_kept_at_most("after_many_over_fresh", "BM_OneRootAfterManyGranted", "after_many_over_fresh",
                                 kAfterManyTarget, "x");
  (void)times.judge_kept_at_most("large_over_small", "BM_LargeRoot", "large_over_small", kLargeRootTarget, "x");
  benchmark::Shutdown();
  std::error_code ignored;
  fs::remove_all(places.base, ignored);
  return bench::verdict_exit_code();
}

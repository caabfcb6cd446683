// Write-root grants of tarvo-shell-setup refresh runs in a private system,
// over 20 write roots of 10,000 files each: the first refresh beside
// `setfacl -R -m g:tarvo-sandbox:rwx,d:g:tarvo-sandbox:rwx` over the same
// trees, and a refresh with everything granted beside a bare nftw
// (FTW_PHYS) stat walk of the trees. Root only.

#include "bench/support/run_statistics.hpp"
#include "bench/support/verdict.hpp"
#include "common/text/base64.hpp"
#include "tests/support/private_system.hpp"
#include "tests/support/temp_dir.hpp"

#include <benchmark/benchmark.h>
#include <ftw.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>

namespace {

namespace fs = std::filesystem;

// Together 200,000 files in 2,000 folders, since each root spreads its 10,000 files over 100
// folders.
constexpr int kRoots = 20;
constexpr int kFilesPerRoot = 10000;
constexpr int kFilesPerFolder = 100;

// Members are destroyed in reverse order, so the private system goes before the temporary folder
// its environment points into.
struct Bench {
  tarvo::testing::TempDir base;
  std::unique_ptr<tarvo::testing::PrivateSystem> system;
  std::vector<std::string> environment;
  std::vector<std::string> roots;
  std::string refresh;
};

// Registered benchmarks receive only their State, so they reach the prepared system through this
// pointer. prepare() sets it to main's local, which outlives the benchmark runs.
Bench* bench_state = nullptr;

// The time covers the whole of run(), so the refresh and the setfacl side both carry the cost of
// starting a program in the private system.
double timed(const std::vector<std::string>& argv) {
  const auto start = std::chrono::steady_clock::now();
  const auto run = bench_state->system->run(argv, bench_state->environment);
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (run.status != 0) std::fprintf(stderr, "run failed (%d): %s\n", run.status, run.error.c_str());
  return seconds;
}

// Back to no grants at all: no ACLs on the trees, nothing in the store.
void ungrant() {
  std::vector<std::string> argv = {"/usr/bin/setfacl", "-R", "-b"};
  argv.insert(argv.end(), bench_state->roots.begin(), bench_state->roots.end());
  bench_state->system->run(argv, bench_state->environment);
  // Repeated calls are fine: fs::remove returns false for a file that isn't there and doesn't
  // throw. The path has to follow PARVI_HOME as prepare() sets it.
  fs::remove(bench_state->base / "parvi" / ".sandbox" / "path_acls.json");
}

void BM_FirstRefresh(benchmark::State& state) {
  for (auto _ : state) {
    // Undone before every iteration, or the second one would measure a refresh with the grants
    // already there. Its cost stays out of the figure, because only the value given to
    // SetIterationTime counts.
    ungrant();
    state.SetIterationTime(timed({TARVO_SHELL_SETUP, bench_state->refresh}));
  }
}

void BM_SetfaclBare(benchmark::State& state) {
  std::vector<std::string> argv = {"/usr/bin/setfacl", "-R", "-m", "g:tarvo-sandbox:rwx,d:g:tarvo-sandbox:rwx"};
  argv.insert(argv.end(), bench_state->roots.begin(), bench_state->roots.end());
  // Files take no default ACL: setfacl names each one and goes on.
  std::vector<std::string> quiet = {"/bin/sh", "-c", "\"$@\" 2>/dev/null; true", "setfacl"};
  // The word "setfacl" before these becomes the shell's $0, so "$@" expands to exactly the command
  // in argv. The closing `true` makes the status 0 despite the complaints about files, and timed()
  // then reports no failure.
  quiet.insert(quiet.end(), argv.begin(), argv.end());
  for (auto _ : state) {
    ungrant();
    state.SetIterationTime(timed(quiet));
  }
}

void BM_GrantedRefresh(benchmark::State& state) {
  // Untimed, to put grants and store in place: the setfacl benchmark leaves the trees without the
  // store's file, and a filter may have skipped the earlier benchmarks altogether.
  timed({TARVO_SHELL_SETUP, bench_state->refresh});
  for (auto _ : state) state.SetIterationTime(timed({TARVO_SHELL_SETUP, bench_state->refresh}));
}

// Returning 0 keeps nftw going; another value would end the walk at that entry. The work measured
// is nftw's own stat of each entry.
int count_item(const char*, const struct stat*, int, struct FTW*) { return 0; }

void BM_BareStatWalk(benchmark::State& state) {
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // The walk runs in the bench's own process, so its time holds no program start. 64 limits the
    // folders nftw holds open at once, far above this tree's depth of two.
    for (const auto& root : bench_state->roots) ::nftw(root.c_str(), count_item, 64, FTW_PHYS);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}

BENCHMARK(BM_FirstRefresh)->Apply([](benchmark::internal::Benchmark* b) {
  tarvo::bench::single_runs(b, 5)->UseManualTime();
});
BENCHMARK(BM_SetfaclBare)->Apply([](benchmark::internal::Benchmark* b) {
  tarvo::bench::single_runs(b, 5)->UseManualTime();
});
BENCHMARK(BM_GrantedRefresh)->Apply([](benchmark::internal::Benchmark* b) {
  tarvo::bench::single_runs(b, 5)->UseManualTime();
});
BENCHMARK(BM_BareStatWalk)->Apply([](benchmark::internal::Benchmark* b) {
  tarvo::bench::single_runs(b, 5)->UseManualTime();
});

// Keeps the address of `bench` in bench_state, so the caller's object must stay in place until the
// benchmarks are done.
bool prepare(Bench& bench) {
  bench.system = std::make_unique<tarvo::testing::PrivateSystem>();
  if (!bench.system->ready()) return false;
  const fs::path home = bench.base / "parvi";
  fs::create_directories(home);
  bench.environment = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=" + (bench.base / "root").string(),
                       "XDG_DATA_HOME=" + (bench.base / "data").string(),
                       "XDG_STATE_HOME=" + (bench.base / "state").string(), "PARVI_HOME=" + home.string()};
  for (int r = 0; r < kRoots; ++r) {
    const fs::path root = bench.base / "roots" / ("w" + std::to_string(r));
    for (int f = 0; f < kFilesPerRoot; ++f) {
      const fs::path folder = root / ("d" + std::to_string(f / kFilesPerFolder));
      // Runs for f = 0, 100, 200 and so on, before the first file of each folder, as ofstream
      // makes no folders. File 250 lands in d2/f250; the call for f = 0 also makes the root.
      if (f % kFilesPerFolder == 0) fs::create_directories(folder);
      std::ofstream(folder / ("f" + std::to_string(f))) << f;
    }
    bench.roots.push_back(root.string());
  }
  // The inner braces of proxy_ports give the array [8080]. read_roots needs json::array(), because
  // empty braces would give null.
  nlohmann::json payload = {{"version", 1002},
                            {"offline_username", "TarvoShellOffline"},
                            {"online_username", "TarvoShellOnline"},
                            {"parvi_home", home.string()},
                            {"command_cwd", "/"},
                            {"read_roots", nlohmann::json::array()},
                            {"write_roots", bench.roots},
                            {"proxy_ports", {8080}},
                            {"real_user", "root"},
                            {"mode", "provision-only"}};
  bench_state = &bench;
  const auto provisioned =
      bench.system->run({TARVO_SHELL_SETUP, tarvo::common::base64_encode(payload.dump())}, bench.environment);
  if (provisioned.status != 0) {
    std::fprintf(stderr, "provisioning run failed: %s\n", provisioned.error.c_str());
    return false;
  }
  // The same roots and names as the provisioning run, with only the mode and refresh_only changed.
  // Encoded once here, so no timed run pays for it.
  payload["mode"] = "full";
  payload["refresh_only"] = true;
  bench.refresh = tarvo::common::base64_encode(payload.dump());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Without the private system neither side runs: every figure is missed.
  std::string why;
  Bench bench;
  // The reason is asked for first, so the 200,000 files are only written where a private system
  // can run.
  if (auto reason = tarvo::testing::PrivateSystem::unavailable_reason()) why = "no private system: " + *reason;
  else if (!prepare(bench)) why = "the private system could not be prepared";
  if (!why.empty()) {
    tarvo::bench::judge_unmeasured("first refresh over setfacl -R", why);
    tarvo::bench::judge_unmeasured("granted refresh over a bare stat walk", why);
    return tarvo::bench::verdict_exit_code();
  }
  benchmark::Initialize(&argc, argv);
  tarvo::bench::KeptTimes times;
  benchmark::RunSpecifiedBenchmarks(&times);
  // The figure names match those given to judge_unmeasured above, so a figure is called the same
  // whether it was measured or not. With setfacl at 2.0 s, the first refresh may take up to 3.0 s.
  times.judge_ratio("first refresh over setfacl -R", "BM_FirstRefresh", "BM_SetfaclBare", 1.5);
  times.judge_ratio("granted refresh over a bare stat walk", "BM_GrantedRefresh", "BM_BareStatWalk", 2);
  benchmark::Shutdown();
  return tarvo::bench::verdict_exit_code();
}

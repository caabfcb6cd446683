// A repeated provisioning run of tarvo-shell-setup in a private system (the
// accounts exist, the table is in place), side by side with the same
// changes made bare: one chpasswd of two lines and one `nft -f` of the same
// table, in one process entered into the same namespaces. Root only.

#include "bench/support/run_statistics.hpp"
#include "bench/support/verdict.hpp"
#include "common/text/base64.hpp"
#include "tests/support/private_system.hpp"
#include "tests/support/temp_dir.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>

namespace {

namespace fs = std::filesystem;

// Times two command lines through the same PrivateSystem and judges their ratio against 1.5.
// prepare does the work that must come first: it starts the system, runs the helper once so that
// later runs are repeats, and derives the bare script from the table this first run left behind.
// The results sit in one Bench owned by main, which the benchmark functions reach through a global
// pointer. Its folder and system must stay alive until the last timed run.
struct Bench {
  tarvo::testing::TempDir base;
  std::unique_ptr<tarvo::testing::PrivateSystem> system;
  std::vector<std::string> environment;
  std::string payload;
  std::string bare_script;
};

Bench* bench_state = nullptr;

// Measures the whole call into the private system, so the cost of entering it is in both figures
// alike. Needs bench_state to be set.
double timed(const std::vector<std::string>& argv) {
  const auto start = std::chrono::steady_clock::now();
  const auto run = bench_state->system->run(argv, bench_state->environment);
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (run.status != 0) std::fprintf(stderr, "run failed (%d): %s\n", run.status, run.error.c_str());
  return seconds;
}

void BM_RepeatedProvisioningRun(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(timed({TARVO_SHELL_SETUP, bench_state->payload}));
}

void BM_SameChangesBare(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(timed({"/bin/sh", "-c", bench_state->bare_script}));
}

// Ten repetitions, each timed by the value that timed returns.
BENCHMARK(BM_RepeatedProvisioningRun)->Apply([](benchmark::internal::Benchmark* b) {
  tarvo::bench::single_runs(b, 10)->UseManualTime();
});
BENCHMARK(BM_SameChangesBare)->Apply([](benchmark::internal::Benchmark* b) {
  tarvo::bench::single_runs(b, 10)->UseManualTime();
});

bool prepare(Bench& bench) {
  bench.system = std::make_unique<tarvo::testing::PrivateSystem>();
  if (!bench.system->ready()) return false;
  const fs::path home = bench.base / "parvi";
  fs::create_directories(home);
  bench.environment = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=" + (bench.base / "root").string(),
                       "XDG_DATA_HOME=" + (bench.base / "data").string(),
                       "XDG_STATE_HOME=" + (bench.base / "state").string(), "PARVI_HOME=" + home.string()};
  // The root lists are empty and the mode is provision-only, which leaves the accounts and the
  // table as the work the bare script has to match.
  const nlohmann::json payload = {{"version", 1002},          {"offline_username", "TarvoShellOffline"},
                                  {"online_username", "TarvoShellOnline"}, {"parvi_home", home.string()},
                                  {"command_cwd", "/"},       {"read_roots", nlohmann::json::array()},
                                  {"write_roots", nlohmann::json::array()}, {"proxy_ports", {8080, 3128}},
                                  {"real_user", "root"},      {"mode", "provision-only"}};
  bench.payload = tarvo::common::base64_encode(payload.dump());
  bench_state = &bench;
  // Creates the accounts and the table. The listing below and the bare chpasswd both depend on
  // them.
  const auto first = bench.system->run({TARVO_SHELL_SETUP, bench.payload}, bench.environment);
  if (first.status != 0) {
    std::fprintf(stderr, "first provisioning run failed: %s\n", first.error.c_str());
    return false;
  }
  // The listing is printed in nft's own syntax, so it can be loaded again as a rules file.
  const auto table = bench.system->run({"/usr/sbin/nft", "list", "table", "inet", "tarvo_shell_sandbox"},
                                       bench.environment);
  if (table.status != 0) return false;
  {
    // The inner block closes both streams, so the files are complete before the script reads them.
    std::ofstream rules(bench.base / "table.nft");
    // Declaring the table first is harmless when it exists and keeps the flush from failing when
    // it does not. The flush empties the chains; without it, ten loads would append ten more
    // copies of the rules.
    rules << "table inet tarvo_shell_sandbox\nflush table inet tarvo_shell_sandbox\n" << table.output;
    std::ofstream passwords(bench.base / "passwords");
    // chpasswd reads one name:password pair per line; the names are the two from the payload.
    passwords << "TarvoShellOffline:Ab3!xyzXYZ0123456789-_=+\nTarvoShellOnline:Cd4@xyzXYZ0123456789-_=+\n";
  }
  // The && makes the script's status cover both steps: nft runs only if chpasswd succeeded.
  bench.bare_script = "/usr/sbin/chpasswd < " + (bench.base / "passwords").string() + " && /usr/sbin/nft -f " +
                      (bench.base / "table.nft").string();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Without the private system neither side runs: every figure is missed.
  std::string why;
  Bench bench;
  // Availability is asked first, and prepare runs only when there is no reason against it. Either
  // failure fills why, which ends the program before any timing.
  if (auto reason = tarvo::testing::PrivateSystem::unavailable_reason()) why = "no private system: " + *reason;
  else if (!prepare(bench)) why = "the private system could not be prepared";
  if (!why.empty()) {
    tarvo::bench::judge_unmeasured("repeated provisioning run over the same changes bare", why);
    return tarvo::bench::verdict_exit_code();
  }
  benchmark::Initialize(&argc, argv);
  tarvo::bench::KeptTimes times;
  benchmark::RunSpecifiedBenchmarks(&times);
  times.judge_ratio("repeated provisioning run over the same changes bare", "BM_RepeatedProvisioningRun", "BM_SameChangesBare", 1.5);
  benchmark::Shutdown();
  return tarvo::bench::verdict_exit_code();
}

// The shell tool as the desktop runs a model's `true`, from end to end: the
// store's workspace root, the working folder, the shell's words (/bin/sh -c
// true), the launch, the runner, the command runner, bubblewrap and the
// answer read; beside bwrap started directly with the options the launch
// gives the runner for the same words. The sandbox setup is made current by
// one call before the timing and left to settle. Thirty rounds of each,
// alternating, in one run; the figure to read is desktop_over_bwrap
// (median against median, at most 3), printed with MET or MISSED.
//
// This is the ordinary user's road: as root the bench first becomes uid
// 65534, as every shell bench does. The root road makes the machine's own
// sandbox accounts and grants on its first command, and a benchmark never
// makes accounts on the machine. The program must stand beside the build's
// ShellRuntime folder.

#include <benchmark/benchmark.h>

#include "assistant/chat/executors/shell/shell_executors.hpp"
#include "bench/shell/bwrap_baseline.hpp"
#include "bench/shell/launched_options.hpp"
#include "bench/support/verdict.hpp"
#include "shell-runtime/launch/checked_digest.hpp"
#include "bench/shell/workspace_store.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace tarvo;
using nlohmann::json;

constexpr int kRounds = 30;
constexpr double kDesktopTarget = 3.0;

bench::UnprivilegedPlaces places;
std::optional<store::Store> chat_store;

// A model's `true` through the shell tool; a failure ends the benchmark,
// whose figure is then missed.
double desktop_true() {
  const auto start = std::chrono::steady_clock::now();
  auto result = assistant::run_shell(chat_store->connection, json{{"command", "true"}});
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (!result) throw std::runtime_error(result.error());
  if (result->value("exit_code", -1) != 0) throw std::runtime_error("true failed in the sandbox: " + result->dump());
  return ms;
}

// The request the shell tool makes of the launch for the same words.
sandbox::SandboxCommandRequest shell_true_request() {
  sandbox::SandboxCommandRequest request;
  request.program = "/bin/sh";
  request.args = {"-c", "true"};
  request.cwd = places.work;
  request.policy = sandbox::WorkspaceWrite{{places.work}, false, true};
  return request;
}

void BM_DesktopShellTrue(benchmark::State& state) {
  try {
    desktop_true();  // the setup made current
    // As on a machine where the sandbox was set up before: the helper copy
    // the first run placed has its digest recorded once it has lain unchanged.
    std::this_thread::sleep_for(shell_runtime::kDigestRecordMargin + std::chrono::milliseconds(500));
    desktop_true();
    const bench::BwrapPlaces bare{.user = places.user, .home = places.state / "tarvo" / "ShellSandbox", .work = places.work};
    const bench::BwrapRequest options = bench::launched_options(shell_true_request());
    std::vector<double> desktop, bwrap;
    for (auto _ : state) {
      for (int round = 0; round < kRounds; ++round) {
        desktop.push_back(desktop_true());
        bwrap.push_back(bench::bare_bwrap_run(bare, options, {"/bin/sh", "-c", "true"}));
      }
    }
    bench::report_side_by_side(state, "desktop_over_bwrap", "desktop", desktop, "bwrap", bwrap);
  } catch (const std::runtime_error& failed) {
    state.SkipWithError(failed.what());
  }
}

BENCHMARK(BM_DesktopShellTrue)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  places = bench::prepare_unprivileged_places(bench::beside_program("dsb-XXXXXX").string());
  chat_store.emplace(bench::store_with_root(places.work));
  benchmark::Initialize(&argc, argv);
  bench::KeptTimes times;
  benchmark::RunSpecifiedBenchmarks(&times);
  (void)times.judge_kept_at_most("desktop_over_bwrap (user road)", "BM_DesktopShellTrue", "desktop_over_bwrap",
                                 kDesktopTarget, "x");
  benchmark::Shutdown();
  chat_store.reset();
  std::error_code ignored;
  fs::remove_all(places.base, ignored);
  return bench::verdict_exit_code();
}

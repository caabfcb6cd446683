// The browser tool's observe as a chat turn makes it, side by side with the
// peer a user would pick: a bare DevTools client evaluating the same page
// script. Headless Chromium runs the shipped extension on a page of 400
// interactive elements; each round is 20 observes through run_browser_action
// (the call checked, the session's instance, the host, the extension's page
// read), beside 20 Runtime.evaluate calls of the extension's page agent on
// the same tab. Same run, median of 5; the target is at most 2x, and a miss
// ends the program with a failure.

#include "assistant/chat/browser/browser_action.hpp"
#include "bench/browser/observed_page.hpp"
#include "bench/support/run_statistics.hpp"
#include "bench/support/scratch_dir.hpp"
#include "bench/support/verdict.hpp"
#include "browser/bridge/browser_dispatch.hpp"
#include "browser/host/tests/chromium_instance.hpp"
#include "common/config_env.hpp"
#include "store/migrate.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using tarvo::bench::fail_bench;

constexpr int kCalls = 20;
constexpr int kElements = tarvo::bench::kObservedElements;

// Chromium with the shipped extension and a DevTools port, one task tab
// holding the page, the bare client on that tab, and a store for the tool.
struct Bench {
  Bench() : scratch(fs::temp_directory_path(), "tarvo-browser-observe-bench-") {
    runtime = scratch.path() / "runtime";
    ::setenv("XDG_RUNTIME_DIR", (scratch.path() / "run").c_str(), 1);
    tarvo::common::ConfigEnv::instance().reset_for_tests({{"TARVO_BROWSER_RUNTIME_DIR", runtime.string()}});
    chromium = std::make_unique<tarvo::browser::host::ChromiumInstance>(
        scratch.path() / "chromium", fs::path(TARVO_BROWSER_HOST), runtime, scratch.path(),
        tarvo::browser::host::shipped_extension(TARVO_BROWSER_EXTENSION), "--remote-debugging-port=0");
    if (tarvo::browser::host::wait_for_verified_hosts(1).size() != 1) {
      not_started = "Chromium did not start the browser host";
      return;
    }
    auto opened = tarvo::store::open_store_at(":memory:");
    if (!opened || !tarvo::store::migrate_store(*opened)) fail_bench("store");
    store.emplace(std::move(*opened));

    const json tab = act({{"action", "open_tab"}, {"url", site.url()}});
    if (!tab.contains("tab")) {
      not_started = "the browser opened no task tab: " + tab.dump().substr(0, 300);
      return;
    }
    tab_id = tab["tab"]["id"];
    bare.emplace(scratch.path() / "chromium", fs::path(TARVO_BROWSER_EXTENSION), site.url());
  }
  ~Bench() { tarvo::common::ConfigEnv::instance().reset_for_tests({}); }

  json act(json arguments) {
    arguments["provider"] = "auto";
    auto result = tarvo::assistant::run_browser_action(store->connection, arguments, "bench-turn", turn);
    if (!result) fail_bench(result.error());
    return *result;
  }

  tarvo::bench::ScratchDir scratch;
  tarvo::bench::PageServer site{"<html><head><title>Big</title></head><body>" + tarvo::bench::big_page() + "</body></html>"};
  fs::path runtime;
  std::unique_ptr<tarvo::browser::host::ChromiumInstance> chromium;
  std::optional<tarvo::store::Store> store;
  tarvo::assistant::ChatCancellation turn;
  std::string tab_id;
  std::optional<tarvo::bench::BareReader> bare;
  // Why the browser is not there to measure; empty once it is.
  std::string not_started;
};

constexpr const char* kObserveFigure = "observe through the desktop, host and extension over a bare Runtime.evaluate";

Bench& bench() {
  static Bench shared;
  return shared;
}

void BM_ObserveThroughTheTool(benchmark::State& state) {
  Bench& b = bench();
  const json arguments = {{"action", "observe"}, {"tab_id", b.tab_id}, {"max_tokens", 4000}};
  for (auto _ : state) {
    for (int i = 0; i < kCalls; ++i) {
      json observed = b.act(arguments);
      if (observed.value("element_count", 0) != kElements) fail_bench(observed.dump().substr(0, 300));
      benchmark::DoNotOptimize(observed);
    }
  }
  state.counters["call_ms"] = benchmark::Counter(kCalls, benchmark::Counter::kIsIterationInvariantRate |
                                                             benchmark::Counter::kInvert);
}

void BM_BareEvaluate(benchmark::State& state) {
  Bench& b = bench();
  for (auto _ : state) {
    for (int i = 0; i < kCalls; ++i) b.bare->read();
  }
  state.counters["call_ms"] = benchmark::Counter(kCalls, benchmark::Counter::kIsIterationInvariantRate |
                                                             benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_BareEvaluate)->Apply([](benchmark::internal::Benchmark* b) { tarvo::bench::single_runs(b, 5)->UseRealTime(); });
BENCHMARK(BM_ObserveThroughTheTool)->Apply([](benchmark::internal::Benchmark* b) { tarvo::bench::single_runs(b, 5)->UseRealTime(); });

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Chromium, its host and the page are ready before anything is timed.
  if (const std::string& why = bench().not_started; !why.empty()) {
    tarvo::bench::judge_unmeasured(kObserveFigure, why);
    return 1;
  }
  tarvo::bench::KeptTimes times;
  benchmark::RunSpecifiedBenchmarks(&times);
  const bool met = times.judge_ratio(kObserveFigure, "BM_ObserveThroughTheTool", "BM_BareEvaluate", 2);
  benchmark::Shutdown();
  return met ? 0 : 1;
}

// The browser tool's cost over the bridge: 200 calls of the action "hello"
// through run_browser_action (the call checked, the instance chosen from the
// host records, the host's process chain verified, its secret read, the
// request sent and the answer stamped) to headless Chromium running the
// tests' extension, beside 200 bare requests carrying the secret, read once,
// on the same host socket: connect, one line each way, close. Same run, min
// and median of 5. Without Chromium, or when it does not start the host,
// the figure is missed.

#include "assistant/chat/browser/browser_action.hpp"
#include "bench/browser/browser_side.hpp"
#include "bench/support/run_statistics.hpp"
#include "bench/support/scratch_dir.hpp"
#include "bench/support/verdict.hpp"
#include "browser/bridge/browser_dispatch.hpp"
#include "browser/bridge/host_client.hpp"
#include "browser/bridge/host_records.hpp"
#include "browser/host/tests/chromium_instance.hpp"
#include "common/config_env.hpp"
#include "platform/fd_io.hpp"
#include "platform/unix_socket.hpp"
#include "store/migrate.hpp"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kCalls = 200;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::abort();
}

// One Chromium with the extension and its host for the whole run, and a
// store the tool's checks read.
struct Bridge {
  Bridge() : scratch(fs::temp_directory_path(), "tarvo-browser-tool-bench-") {
    runtime = scratch.path() / "runtime";
    ::setenv("XDG_RUNTIME_DIR", (scratch.path() / "run").c_str(), 1);
    tarvo::common::ConfigEnv::instance().reset_for_tests({{"TARVO_BROWSER_RUNTIME_DIR", runtime.string()}});
    chromium = std::make_unique<tarvo::browser::host::ChromiumInstance>(scratch.path() / "chromium",
                                                                        fs::path(TARVO_BROWSER_HOST), runtime,
                                                                        scratch.path());
    const bool connected = tarvo::testing::wait_until(
        [&] {
          const auto live = tarvo::browser::list_live_endpoints();
          return live.size() == 1 && live.front().browser.has_value();
        },
        60s);
    if (!connected) {
      unready = "Chromium did not start the browser host";
      return;
    }
    endpoint = tarvo::browser::list_live_endpoints().front();
    std::ifstream in(tarvo::browser::connections_dir(runtime) / endpoint.secret_file);
    secret = std::string((std::istreambuf_iterator<char>(in)), {});
    while (!secret.empty() && (secret.back() == '\n' || secret.back() == '\r')) secret.pop_back();
    auto opened = tarvo::store::open_store_at(":memory:");
    if (!opened || !tarvo::store::migrate_store(*opened)) fail("store");
    store.emplace(std::move(*opened));
  }

  tarvo::bench::ScratchDir scratch;
  // Why the browser side cannot run; empty once the host answers.
  std::string unready;
  fs::path runtime;
  std::unique_ptr<tarvo::browser::host::ChromiumInstance> chromium;
  tarvo::browser::Endpoint endpoint;
  std::string secret;
  std::optional<tarvo::store::Store> store;
};

Bridge& bridge() {
  static Bridge shared;
  return shared;
}

void BM_ToolCalls(benchmark::State& state) {
  Bridge& b = bridge();
  const nlohmann::json arguments = {{"action", "hello"}, {"provider", "auto"}};
  const tarvo::assistant::ChatCancellation turn;
  for (auto _ : state) {
    for (int i = 0; i < kCalls; ++i) {
      auto result = tarvo::assistant::run_browser_action(b.store->connection, arguments, "bench-turn", turn);
      if (!result) fail(result.error());
      if (result->contains("error")) fail(result->dump());
      benchmark::DoNotOptimize(result);
    }
  }
  state.counters["call_us"] = benchmark::Counter(kCalls, benchmark::Counter::kIsIterationInvariantRate |
                                                             benchmark::Counter::kInvert,
                                                 benchmark::Counter::kIs1000);
}

void BM_RawRequests(benchmark::State& state) {
  Bridge& b = bridge();
  for (auto _ : state) {
    for (int i = 0; i < kCalls; ++i) {
      const tarvo::browser::HostRequest hello{
          b.secret, {tarvo::browser::next_request_id(), "browser.hello", {{"session_id", "bench-turn"}},
                     tarvo::browser::now_unix_ms() + 30'000, std::string(tarvo::browser::kBrowserProtocolVersion)}};
      const std::string line = tarvo::browser::encode_host_request(hello);
      auto connected = tarvo::platform::connect_unix_socket(b.endpoint.address);
      if (!connected || !*connected) fail("connect");
      const int fd = (**connected).fd();
      if (!tarvo::platform::write_all(fd, line.data(), line.size())) fail("write");
      std::string reply;
      char buffer[8192];
      while (reply.find('\n') == std::string::npos) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0) fail("read");
        reply.append(buffer, static_cast<std::size_t>(got));
      }
      if (reply.find("\"ok\":true") == std::string::npos) fail(reply);
      benchmark::DoNotOptimize(reply);
    }
  }
  state.counters["call_us"] = benchmark::Counter(kCalls, benchmark::Counter::kIsIterationInvariantRate |
                                                             benchmark::Counter::kInvert,
                                                 benchmark::Counter::kIs1000);
}

}  // namespace

BENCHMARK(BM_RawRequests)->Apply([](benchmark::internal::Benchmark* b) { tarvo::bench::single_runs(b, 5)->UseRealTime(); });
BENCHMARK(BM_ToolCalls)->Apply([](benchmark::internal::Benchmark* b) { tarvo::bench::single_runs(b, 5)->UseRealTime(); });

constexpr std::string_view kFigure = "browser tool calls over raw requests";

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (const auto missing = tarvo::bench::missing_browser()) return tarvo::bench::judge_none_measured({kFigure}, *missing);
  // Chromium and its host started before anything is timed.
  if (!bridge().unready.empty()) return tarvo::bench::judge_none_measured({kFigure}, bridge().unready);
  tarvo::bench::KeptTimes times;
  benchmark::RunSpecifiedBenchmarks(&times);
  times.judge_ratio(kFigure, "BM_ToolCalls", "BM_RawRequests", 1.5);
  benchmark::Shutdown();
  tarvo::common::ConfigEnv::instance().reset_for_tests({});
  return tarvo::bench::verdict_exit_code();
}

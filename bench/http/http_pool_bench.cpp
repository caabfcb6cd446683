// A routed client's pool under load: 1,000 small HTTPS GETs with 32 in
// flight through one Routed HttpClient (every request through the
// route-aware execution: policy, route, redirect decision), side by side
// with Debian's curl fetching the same 1,000 URLs with -Z --parallel-max 32
// from one config file, against the same loopback HTTPS stand-in (64
// workers, unlimited keep-alive, no Nagle) in the same run. One untimed
// batch comes first, so that the client's one-time costs (the system roots
// read for its first handshakes, its route's client built) are no part of
// the figures. Both sides open new connections in each timed run (the
// stand-in's connection count is printed at the end). Five repetitions
// each; the ratio of the minimums and of the medians is printed at the end.

#include "bench/support/run_statistics.hpp"
#include "bench/support/verdict.hpp"
#include "http-client/handle/http_client.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/http_stand_in.hpp"

#include <asio/co_spawn.hpp>
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace tarvo;
using Clock = std::chrono::steady_clock;

constexpr int kRequests = 1000;
constexpr int kInFlight = 32;
constexpr int kRepetitions = 5;

testing::HttpStandIn* stand_in = nullptr;
std::filesystem::path curl_config;
std::vector<double> client_seconds;
std::vector<double> curl_seconds;

asio::awaitable<void> fetch_share(http_client::SharedPool pool, std::string url, std::shared_ptr<int> next,
                                  std::shared_ptr<bool> failed) {
  while ((*next)++ < kRequests) {
    http_client::Request request;
    request.url = url;
    auto result = co_await http_client::execute_route_aware(pool, std::move(request));
    if (!result || result->response.body.size() != 3) *failed = true;
  }
}

// Runs the 1,000 requests, 32 coroutines sharing them; false on a failure.
bool run_batch(const http_client::HttpClient& client, const std::string& url) {
  const auto pool = client.pool();
  auto outcome = pool->runtime->block_on<bool>([&](auto done) {
    auto next = std::make_shared<int>(0);
    auto failed = std::make_shared<bool>(false);
    auto running = std::make_shared<int>(kInFlight);
    for (int i = 0; i < kInFlight; ++i) {
      asio::co_spawn(pool->runtime->executor(), fetch_share(pool, url, next, failed),
                     [done, running, failed](std::exception_ptr thrown) {
                       if (thrown) *failed = true;
                       if (--*running == 0) done(!*failed);
                     });
    }
  });
  return outcome && *outcome;
}

void BM_RoutedClient(benchmark::State& state) {
  std::ifstream in(stand_in->ca_file());
  auto roots = http_client::parse_extra_root_certificate(std::string(std::istreambuf_iterator<char>(in), {})).value();
  http_client::ClientOptions options;
  options.request_logging = http_client::RequestLogging::Disabled;
  const auto client = http_client::build_routed_http_client(options, http_client::HttpClientFactory{},
                                                            http_client::RouteClass::Other, std::move(roots), std::nullopt);
  if (!run_batch(client, stand_in->url("/"))) state.SkipWithError("the routed client failed");
  for (auto _ : state) {
    const auto start = Clock::now();
    if (!run_batch(client, stand_in->url("/"))) state.SkipWithError("the routed client failed");
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    client_seconds.push_back(seconds);
    state.SetIterationTime(seconds);
  }
}

void BM_CurlParallel(benchmark::State& state) {
  for (auto _ : state) {
    const auto start = Clock::now();
    testing::ChildProcess curl({"/usr/bin/curl", "-s", "--no-progress-meter", "-Z", "--parallel-max", std::to_string(kInFlight), "--cacert",
                                stand_in->ca_file().string(), "--noproxy", "*", "-K", curl_config.string()});
    const int out = curl.take_output();
    char buffer[4096];
    while (::read(out, buffer, sizeof buffer) > 0) {
    }
    ::close(out);
    const auto status = curl.wait();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!status || !testing::exited_cleanly(*status)) state.SkipWithError("curl failed");
    curl_seconds.push_back(seconds);
    state.SetIterationTime(seconds);
  }
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

BENCHMARK(BM_RoutedClient)->Apply([](auto* b) { tarvo::bench::single_runs(b, kRepetitions)->UseManualTime(); });
BENCHMARK(BM_CurlParallel)->Apply([](auto* b) { tarvo::bench::single_runs(b, kRepetitions)->UseManualTime(); });

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  testing::HttpStandInOptions options;
  options.workers = 64;
  auto started = testing::HttpStandIn::start(options);
  if (!started) {
    fmt::print(stderr, "{}\n", started.error());
    return 1;
  }
  stand_in = started->get();
  curl_config = stand_in->folder() / "urls";
  {
    std::ofstream config(curl_config);
    for (int i = 0; i < kRequests; ++i) config << "url = \"" << stand_in->url("/") << "\"\noutput = \"/dev/null\"\n";
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!client_seconds.empty() && !curl_seconds.empty()) {
    fmt::print("{} GETs, {} in flight: routed client min {:.3f} s, median {:.3f} s; curl -Z min {:.3f} s, median "
               "{:.3f} s; ratio min {:.2f}x, median {:.2f}x (target at most 1.3x)\n",
               kRequests, kInFlight, tarvo::bench::minimum(client_seconds), median(client_seconds),
               tarvo::bench::minimum(curl_seconds), median(curl_seconds),
               tarvo::bench::minimum(client_seconds) / tarvo::bench::minimum(curl_seconds),
               median(client_seconds) / median(curl_seconds));
    tarvo::bench::judge_at_most("routed client over curl -Z, median", median(client_seconds) / median(curl_seconds), 1.3);
  } else {
    tarvo::bench::judge_unmeasured("routed client over curl -Z, median", "a side did not run");
  }
  fmt::print("connections seen by the stand-in: {}\n", stand_in->connection_count());
  curl_global_cleanup();
  return tarvo::bench::verdict_exit_code();
}

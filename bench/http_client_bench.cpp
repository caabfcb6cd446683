// The transport client's own cost per request: 1,000 sequential GETs of a
// 3-byte answer on one TransportClient (its multi handle driven by the
// async runtime), side by side with one reused bare libcurl easy handle,
// against the same loopback HTTPS stand-in in the same run. Both keep one
// connection alive and verify the stand-in's certificate. The connection is
// made by one untimed request first: the client's handshake reads the
// system roots beside the stand-in's authority (tens of milliseconds),
// which is no part of the cost per request. Five repetitions each; the
// ratio of the minimums and of the medians is printed at the end.

#include "bench/run_statistics.hpp"
#include "bench/verdict.hpp"
#include "http-client/client/client_builder.hpp"
#include "tests/support/http_stand_in.hpp"

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace tarvo;
using Clock = std::chrono::steady_clock;

// One timed sample covers a whole batch of this size, so a printed 0.250 s means 0.25 ms per
// request.
constexpr int kRequests = 1000;
constexpr int kRepetitions = 5;

// Borrowed pointer, set in main before the benchmarks run and valid only until main resets the
// owner.
testing::HttpStandIn* stand_in = nullptr;
// One entry per timed batch. The benchmark functions append to these three vectors and main reads
// them after the run, because a ratio between two benchmarks needs both series at once.
std::vector<double> client_seconds;
std::vector<double> easy_seconds;
std::vector<double> own_loop_seconds;

// libcurl treats any return value other than the byte count it handed over as a write error and
// fails the transfer. Only the length of the answer is kept, as that many spaces; appending makes
// the total right even if an answer arrives in several pieces.
std::size_t discard(char*, std::size_t size, std::size_t count, void* body) {
  static_cast<std::string*>(body)->append(size * count, ' ');
  return size * count;
}

void BM_TransportClient(benchmark::State& state) {
  std::ifstream in(stand_in->ca_file());
  http_client::ClientOptions options;
  options.extra_root_certificate =
      http_client::parse_extra_root_certificate(std::string(std::istreambuf_iterator<char>(in), {})).value();
  const auto client = http_client::build_routed_transport_client(http_client::HttpClientFactory{}, options,
                                                                 http_client::RouteClass::Other, http_client::NoProxy{})
                          .value();
  http_client::Request request;
  request.url = stand_in->url("/");
  // A skip set before the loop keeps its body from running, so client_seconds gains no entry from
  // this call.
  if (!client.send_request(request)) state.SkipWithError("the transport client failed");
  for (auto _ : state) {
    const auto start = Clock::now();
    for (int i = 0; i < kRequests; ++i) {
      auto response = client.send_request(request);
      // The length is checked too, so that an answer with some other body is not timed as a good
      // one.
      if (!response || response->body.size() != 3) state.SkipWithError("the transport client failed");
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    client_seconds.push_back(seconds);
    // The library's report and main's ratios rest on the same measured value.
    state.SetIterationTime(seconds);
  }
}

// The same client built on a current-thread runtime that the sending
// thread drives itself: no hand-over to another thread per request.
void BM_TransportClientOnCallersLoop(benchmark::State& state) {
  // Declared before the client, so it is destroyed after it.
  auto runtime = common::AsyncRuntime::current_thread();
  std::ifstream in(stand_in->ca_file());
  http_client::ClientOptions options;
  options.extra_root_certificate =
      http_client::parse_extra_root_certificate(std::string(std::istreambuf_iterator<char>(in), {})).value();
  std::optional<http_client::TransportClient> client;
  (void)runtime->block_on<bool>([&](auto done) {
    // The runtime is not passed as an argument: running the build inside block_on is all that sets
    // this client apart from the one in BM_TransportClient.
    client = http_client::build_routed_transport_client(http_client::HttpClientFactory{}, options,
                                                        http_client::RouteClass::Other, http_client::NoProxy{})
                 .value();
    // Signalled only once the client is assigned, since the code after block_on dereferences it.
    done(true);
  });
  http_client::Request request;
  request.url = stand_in->url("/");
  if (!client->send_request(request)) state.SkipWithError("the transport client failed");
  for (auto _ : state) {
    const auto start = Clock::now();
    for (int i = 0; i < kRequests; ++i) {
      auto response = client->send_request(request);
      if (!response || response->body.size() != 3) state.SkipWithError("the transport client failed");
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    own_loop_seconds.push_back(seconds);
    state.SetIterationTime(seconds);
  }
}

void BM_BareEasyHandle(benchmark::State& state) {
  CURL* handle = curl_easy_init();
  std::string body;
  const std::string url = stand_in->url("/");
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_CAINFO, stand_in->ca_file().c_str());
  curl_easy_setopt(handle, CURLOPT_PROXY, "");
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_TCP_NODELAY, 1L);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &discard);
  // libcurl keeps this bare pointer, so body has to outlive every transfer on the handle.
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
  if (curl_easy_perform(handle) != CURLE_OK) state.SkipWithError("the easy handle failed");
  for (auto _ : state) {
    const auto start = Clock::now();
    for (int i = 0; i < kRequests; ++i) {
      // The callback appends, so without this the second answer would bring the length to 6 and
      // fail the check for 3. It also drops what the untimed request left behind.
      body.clear();
      if (curl_easy_perform(handle) != CURLE_OK || body.size() != 3) state.SkipWithError("the easy handle failed");
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    easy_seconds.push_back(seconds);
    state.SetIterationTime(seconds);
  }
  curl_easy_cleanup(handle);
}

// Takes a copy, so sorting leaves the caller's series in run order. Five values give index 2, the
// middle one; four would also give index 2, the upper of the middle pair. The input must not be
// empty.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

// Manual time counts only what SetIterationTime reports, which leaves out building the client and
// its first request.
BENCHMARK(BM_TransportClient)->Apply([](auto* b) { tarvo::bench::single_runs(b, kRepetitions)->UseManualTime(); });
BENCHMARK(BM_TransportClientOnCallersLoop)->Apply([](auto* b) { tarvo::bench::single_runs(b, kRepetitions)->UseManualTime(); });
BENCHMARK(BM_BareEasyHandle)->Apply([](auto* b) { tarvo::bench::single_runs(b, kRepetitions)->UseManualTime(); });

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  auto started = testing::HttpStandIn::start();
  if (!started) {
    fmt::print(stderr, "{}\n", started.error());
    return 1;
  }
  stand_in = started->get();
  benchmark::Initialize(&argc, argv);
  tarvo::bench::KeptTimes times;
  benchmark::RunSpecifiedBenchmarks(&times);
  benchmark::Shutdown();
  // A benchmark filter on the command line or a failed first request can leave a series empty, and
  // neither the median nor a ratio exists then.
  if (!client_seconds.empty() && !easy_seconds.empty()) {
    fmt::print("{} requests: TransportClient min {:.3f} s, median {:.3f} s; bare easy handle min {:.3f} s, median "
               "{:.3f} s; ratio min {:.2f}x, median {:.2f}x\n",
               kRequests, tarvo::bench::minimum(client_seconds), median(client_seconds),
               tarvo::bench::minimum(easy_seconds), median(easy_seconds),
               tarvo::bench::minimum(client_seconds) / tarvo::bench::minimum(easy_seconds),
               median(client_seconds) / median(easy_seconds));
  }
  if (!own_loop_seconds.empty() && !easy_seconds.empty()) {
    fmt::print("on the caller's own loop: min {:.3f} s, median {:.3f} s; ratio min {:.2f}x, median {:.2f}x\n",
               tarvo::bench::minimum(own_loop_seconds), median(own_loop_seconds),
               tarvo::bench::minimum(own_loop_seconds) / tarvo::bench::minimum(easy_seconds),
               median(own_loop_seconds) / median(easy_seconds));
  }
  if (!client_seconds.empty() && !easy_seconds.empty()) {
    // Only the median is judged: 0.230 s over 0.200 s gives 1.15, within the limit, while 0.260 s
    // gives 1.30, above it.
    tarvo::bench::judge_at_most("TransportClient over the bare easy handle, median", median(client_seconds) / median(easy_seconds), 1.2);
  }
  started->reset();
  return 0;
}

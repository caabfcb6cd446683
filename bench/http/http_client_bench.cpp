// The transport client's own cost per request: sequential GETs of a 3-byte
// answer on one TransportClient (its multi handle driven by the
// async runtime), side by side with one reused bare libcurl easy handle,
// against the same loopback HTTPS stand-in in the same run. Both keep one
// connection alive and verify the stand-in's certificate. The connection is
// made by one untimed request first: the client's handshake reads the
// system roots beside the stand-in's authority (tens of milliseconds),
// which is no part of the cost per request. The sides take turns round by
// round (500 requests a round, 15 rounds), each round in another order, so
// that a change in the machine's load falls on all of them alike; one
// warm-up round is not counted. The client should stay within 1.2 times
// the easy handle, by the fastest rounds and by the medians.

#include "bench/support/series.hpp"
#include "bench/support/verdict.hpp"
#include "http-client/client/client_builder.hpp"
#include "tests/support/http_stand_in.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

namespace {

using namespace tarvo;
using tarvo::bench::Series;
using tarvo::bench::seconds_of;

constexpr int kRequests = 500;
constexpr int kRounds = 15;
constexpr double kTarget = 1.2;

[[noreturn]] void bench_failure(const std::string& what) {
  fmt::print(stderr, "http_client_bench: {}\n", what);
  std::exit(1);
}

std::size_t discard(char*, std::size_t size, std::size_t count, void* body) {
  static_cast<std::string*>(body)->append(size * count, ' ');
  return size * count;
}

http_client::ClientOptions options_for(const testing::HttpStandIn& stand_in) {
  std::ifstream in(stand_in.ca_file());
  http_client::ClientOptions options;
  options.extra_root_certificate =
      http_client::parse_extra_root_certificate(std::string(std::istreambuf_iterator<char>(in), {})).value();
  return options;
}

http_client::TransportClient build_client(const testing::HttpStandIn& stand_in) {
  return http_client::build_routed_transport_client(http_client::HttpClientFactory{}, options_for(stand_in),
                                                    http_client::RouteClass::Other, http_client::NoProxy{})
      .value();
}

void send_all(const http_client::TransportClient& client, const http_client::Request& request) {
  for (int i = 0; i < kRequests; ++i) {
    auto response = client.send_request(request);
    if (!response || response->body.size() != 3) bench_failure("the transport client failed");
  }
}

}  // namespace

int main() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  auto started = testing::HttpStandIn::start();
  if (!started) bench_failure(started.error());
  testing::HttpStandIn& stand_in = **started;

  http_client::Request request;
  request.url = stand_in.url("/");

  // Built outside any runtime: the process's HTTP runtime, which the
  // sending thread drives while it waits.
  const http_client::TransportClient client = build_client(stand_in);
  // The same client built on a current-thread runtime of the caller's own.
  auto runtime = common::AsyncRuntime::current_thread();
  std::optional<http_client::TransportClient> own_loop_client;
  (void)runtime->block_on<bool>([&](auto done) {
    own_loop_client = build_client(stand_in);
    done(true);
  });

  CURL* handle = curl_easy_init();
  std::string body;
  const std::string url = stand_in.url("/");
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_CAINFO, stand_in.ca_file().c_str());
  curl_easy_setopt(handle, CURLOPT_PROXY, "");
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_TCP_NODELAY, 1L);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &discard);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);

  // The untimed first requests: each side's connection and handshake.
  if (!client.send_request(request)) bench_failure("the transport client failed");
  if (!own_loop_client->send_request(request)) bench_failure("the transport client failed");
  if (curl_easy_perform(handle) != CURLE_OK) bench_failure("the easy handle failed");

  Series on_runtime{"TransportClient", {}};
  Series on_own_loop{"TransportClient on the caller's own loop", {}};
  Series easy{"bare easy handle", {}};
  const std::array<std::function<double()>, 3> sides = {
      [&] { return seconds_of([&] { send_all(client, request); }); },
      [&] { return seconds_of([&] { send_all(*own_loop_client, request); }); },
      [&] {
        return seconds_of([&] {
          for (int i = 0; i < kRequests; ++i) {
            body.clear();
            if (curl_easy_perform(handle) != CURLE_OK || body.size() != 3) bench_failure("the easy handle failed");
          }
        });
      }};
  const std::array<Series*, 3> kept = {&on_runtime, &on_own_loop, &easy};
  for (int round = 0; round <= kRounds; ++round) {
    for (std::size_t turn = 0; turn < sides.size(); ++turn) {
      const std::size_t side = (turn + static_cast<std::size_t>(round)) % sides.size();
      const double seconds = sides[side]();
      if (round > 0) kept[side]->seconds.push_back(seconds);
    }
  }
  curl_easy_cleanup(handle);

  fmt::print("http_client_bench: {} rounds of {} sequential requests after a warm-up round\n", kRounds, kRequests);
  for (const Series* series : kept) bench::print_series(*series);
  fmt::print("  on the caller's own loop over the easy handle: min {:.2f}x, median {:.2f}x (no target)\n",
             on_own_loop.min() / easy.min(), on_own_loop.median() / easy.median());
  std::fflush(stdout);
  bench::judge_series_ratio("TransportClient over the bare easy handle", on_runtime, easy, kTarget);
  own_loop_client.reset();
  started->reset();
  return tarvo::bench::verdict_exit_code();
}

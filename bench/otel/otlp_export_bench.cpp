// The telemetry's cost per export: one batch of 1,000 metric series
// exported through the policy wrapper (encoding included) over OTLP/HTTP
// with protobuf bodies, side by side with a reused bare libcurl easy handle
// posting the same pre-encoded body, and over OTLP/gRPC side by side with a
// bare grpc++ stub sending the same prebuilt message; the same loopback
// collector stand-ins in the same run, TLS everywhere. The exporter's
// encoding alone is timed too, beside the protobuf library's serializer
// writing the same bytes.
//
// Every side is built once and warmed by the same number of untimed
// exports, so each sends on a connection it already holds. Runs of the two
// sides of a pair take turns, the side that goes first alternating from one
// pair of runs to the next, so that load from the rest of the machine and
// any drift of the stand-ins fall on both alike. Each run exports the batch
// enough times to last well over a scheduler's time slice. The whole
// program, collectors included, keeps to the one CPU it starts on: a
// request and its answer then always cost the same two switches between
// threads, where threads spread over the machine would pay a wake-up on
// another CPU that differs from one connection to the next and from one
// moment to the next. Five runs a side; the ratios of the minimums and
// medians are printed at the end.

#include "bench/support/run_statistics.hpp"
#include "bench/support/verdict.hpp"
#include "common/url/curl_handles.hpp"
#include "otel/export/metrics_exporter.hpp"
#include "otel/export/otlp_exporter.hpp"
#include "otel/export/otlp_protobuf.hpp"
#include "tests/support/http_stand_in.hpp"
#include "tests/support/metric_series_batch.hpp"
#include "tests/support/otlp_collector.hpp"

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fmt/format.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <opentelemetry/proto/collector/metrics/v1/metrics_service.grpc.pb.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace tarvo;
using Clock = std::chrono::steady_clock;
namespace metrics_v1 = opentelemetry::proto::collector::metrics::v1;

constexpr int kExports = 300;
constexpr int kWarmUpExports = 20;
constexpr int kRepetitions = 5;
constexpr int kSeries = 1000;

metrics_v1::ExportMetricsServiceRequest batch() {
  return testing::metric_series_batch(kSeries, [](int i) { return fmt::format("tarvo.bench.series_{}", i); });
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return std::move(text).str();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// One way of exporting the batch, and the seconds of each of its runs.
struct Side {
  const char* name;
  std::function<bool()> export_once;
  std::vector<double> seconds;
  // A run in which an export failed: its time is not a figure.
  bool failed = false;
};

struct Pair {
  const char* what;
  Side ours;
  Side bare;
  bool judged = true;  // the encoding alone has no line of its own
};

bool warm_up(Side& side) {
  for (int i = 0; i < kWarmUpExports; ++i) {
    if (!side.export_once()) return false;
  }
  return true;
}

void timed_run(benchmark::State& state, Side& side) {
  for (auto _ : state) {
    bool ok = true;
    const auto start = Clock::now();
    for (int i = 0; i < kExports; ++i) ok = side.export_once() && ok;
    const double run = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(run);
    if (!ok) {
      side.failed = true;
      state.SkipWithError("an export failed");
      break;
    }
    side.seconds.push_back(run);
  }
}

void register_runs(Side& side, int run) {
  benchmark::RegisterBenchmark(fmt::format("{}/run:{}", side.name, run).c_str(),
                               [&side](benchmark::State& state) { timed_run(state, side); })
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
}

void register_pair(Pair& pair) {
  for (int run = 1; run <= kRepetitions; ++run) {
    const bool ours_first = run % 2 == 1;
    register_runs(ours_first ? pair.ours : pair.bare, run);
    register_runs(ours_first ? pair.bare : pair.ours, run);
  }
}

void print_ratio(const Pair& pair) {
  const auto& ours = pair.ours.seconds;
  const auto& bare = pair.bare.seconds;
  if (ours.empty() || bare.empty() || pair.ours.failed || pair.bare.failed) {
    if (pair.judged) {
      tarvo::bench::judge_unmeasured(std::string(pair.what) + " exporter over bare, median",
                                     pair.ours.failed || pair.bare.failed ? "an export failed" : "a side did not run");
    }
    return;
  }
  fmt::print("{} exports of {} series, {}: {} min {:.1f} ms, median {:.1f} ms; {} min {:.1f} ms, median {:.1f} ms; "
             "ratio min {:.2f}x, median {:.2f}x\n",
             kExports, kSeries, pair.what, pair.ours.name, tarvo::bench::minimum(ours) * 1e3, median(ours) * 1e3,
             pair.bare.name, tarvo::bench::minimum(bare) * 1e3, median(bare) * 1e3,
             tarvo::bench::minimum(ours) / tarvo::bench::minimum(bare), median(ours) / median(bare));
  if (pair.judged) tarvo::bench::judge_at_most(std::string(pair.what) + " exporter over bare, median", median(ours) / median(bare), 1.5);
}

std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// A reused easy handle posting the pre-encoded body with the headers the
// exporter sends; libcurl's own Expect line is cleared on both sides.
struct BareCurlPost {
  common::CurlEasyHandle handle{curl_easy_init()};
  common::CurlHeaderList headers;
  std::string body;
  std::string url;

  bool set_up(const testing::HttpStandIn& collector, std::string encoded) {
    body = std::move(encoded);
    url = collector.url("/v1/metrics");
    bool ok = handle != nullptr && common::append_header(headers, "Content-Type: application/x-protobuf") &&
              common::append_header(headers, fmt::format("User-Agent: {}", otel::kOtlpUserAgent)) &&
              common::append_header(headers, "Expect:");
    CURL* h = handle.get();
    ok = ok && curl_easy_setopt(h, CURLOPT_URL, url.c_str()) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_CAINFO, collector.ca_file().c_str()) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_PROXY, "") == CURLE_OK && curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data()) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &discard) == CURLE_OK;
    return ok;
  }

  bool post() const {
    long status = 0;
    return curl_easy_perform(handle.get()) == CURLE_OK &&
           curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200;
  }
};

// Both sides' requests as the collector saw them: same body, same headers
// but for the exporter's own, and no Expect line that would cost one side
// a round trip.
bool same_requests(const testing::HttpStandIn& collector, const std::string& body) {
  const auto seen = collector.requests();
  if (seen.size() < 2) return false;
  return std::all_of(seen.begin(), seen.end(), [&](const testing::SeenRequest& request) {
    return request.body == body && !request.header("Expect") &&
           request.header("Content-Type") == std::optional<std::string>("application/x-protobuf");
  });
}

int fail(const std::string& why) {
  fmt::print(stderr, "{}\n", why);
  return 1;
}

// Before any thread starts, so that every thread made later inherits it.
void keep_to_this_cpu() {
  const int cpu = sched_getcpu();
  cpu_set_t set;
  CPU_ZERO(&set);
  if (cpu >= 0) CPU_SET(cpu, &set);
  if (cpu < 0 || sched_setaffinity(0, sizeof(set), &set) != 0) {
    fmt::print(stderr, "not kept to one CPU: threads run where the scheduler puts them\n");
    return;
  }
  fmt::print("running on CPU {}\n", cpu);
}

}  // namespace

int main(int argc, char** argv) {
  keep_to_this_cpu();
  curl_global_init(CURL_GLOBAL_DEFAULT);
  auto http_collector = testing::HttpStandIn::start();
  auto grpc_collector = testing::GrpcCollector::start();
  if (!http_collector || !grpc_collector) return fail(!http_collector ? http_collector.error() : grpc_collector.error());
  const auto& http = **http_collector;
  const auto& grpc = **grpc_collector;
  const auto request = batch();
  const std::string body = request.SerializeAsString();
  if (otel::encode_otlp_protobuf(request) != body) return fail("the exporter's body differs from the library's");

  auto http_exporter = otel::build_metrics_exporter(
      otel::OtlpHttp{http.url("/v1/metrics"), {}, otel::OtelHttpProtocol::Binary,
                     otel::OtelTlsConfig{http.ca_file(), {}, {}}},
      otel::Temporality::Delta, {});
  if (!http_exporter) return fail(http_exporter.error().message());
  BareCurlPost bare_post;
  if (!bare_post.set_up(http, body)) return fail("the bare libcurl handle cannot be set up");

  auto grpc_exporter = otel::build_metrics_exporter(
      otel::OtlpGrpc{grpc.endpoint(), {}, otel::OtelTlsConfig{grpc.tls_files().ca_file, {}, {}}},
      otel::Temporality::Delta, {});
  if (!grpc_exporter) return fail(grpc_exporter.error().message());
  grpc::SslCredentialsOptions options;
  options.pem_root_certs = read_text(grpc.tls_files().ca_file);
  auto channel = grpc::CreateChannel("localhost:" + std::to_string(grpc.port()), grpc::SslCredentials(options));
  auto stub = metrics_v1::MetricsService::NewStub(channel);

  Pair http_pair{"OTLP/HTTP",
                 {"BM_ExporterOverHttp", [&] { return http_exporter->exporter.export_request(request).has_value(); }, {}},
                 {"BM_BareCurlPost", [&] { return bare_post.post(); }, {}}};
  Pair grpc_pair{"OTLP/gRPC",
                 {"BM_ExporterOverGrpc", [&] { return grpc_exporter->exporter.export_request(request).has_value(); }, {}},
                 {"BM_BareGrpcStub",
                  [&] {
                    grpc::ClientContext context;
                    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
                    metrics_v1::ExportMetricsServiceResponse response;
                    return stub->Export(&context, request, &response).ok();
                  },
                  {}}};
  // The exporter's protobuf encoding alone, the part of its cost that the
  // bare sends are spared, and the library's serializer on the same batch.
  Pair encode_pair{"encoding alone",
                   {"BM_EncodeOnly", [&] { return !otel::encode_otlp_protobuf(request).empty(); }, {}},
                   {"BM_LibraryEncode", [&] { return !request.SerializeAsString().empty(); }, {}},
                   false};

  for (Pair* pair : {&http_pair, &grpc_pair, &encode_pair}) {
    if (!warm_up(pair->ours) || !warm_up(pair->bare)) return fail(fmt::format("{}: a first export failed", pair->what));
  }
  if (!same_requests(http, body)) return fail("the two HTTP sides do not send the same request");

  for (Pair* pair : {&http_pair, &grpc_pair, &encode_pair}) register_pair(*pair);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const Pair* pair : {&http_pair, &grpc_pair, &encode_pair}) print_ratio(*pair);
  // Each HTTP side sent every export on the one connection it warmed.
  if (http.connection_count() != 2) {
    return fail(fmt::format("the HTTP collector saw {} connections, not one a side", http.connection_count()));
  }
  curl_global_cleanup();
  return tarvo::bench::verdict_exit_code();
}

// The telemetry's cost per export: one batch of 1,000 metric series
// exported through the policy wrapper (encoding included) over OTLP/HTTP
// with protobuf bodies, side by side with a reused bare libcurl easy handle
// posting the same pre-encoded body, and over OTLP/gRPC side by side with a
// bare grpc++ stub sending the same prebuilt message; the same loopback
// collector stand-ins in the same run, TLS everywhere. Each run exports the
// batch 50 times on one connection made by an untimed first export; the
// exporter's encoding alone is timed too, beside the protobuf library's
// serializer writing the same bytes. Five runs each; the ratios of the
// minimums and medians are printed at the end.

#include "bench/run_statistics.hpp"
#include "otel/export/metrics_exporter.hpp"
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

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace tarvo;
using Clock = std::chrono::steady_clock;
namespace metrics_v1 = opentelemetry::proto::collector::metrics::v1;

// Measures what sending one metrics batch costs, in three pairs: exporter against bare libcurl,
// exporter against bare gRPC stub, and one protobuf encoder against another. main starts both
// collectors and publishes them through global pointers before the benchmarks run. Each benchmark
// does its set-up untimed, then hands timed_runs a callable that returns true on success.
// timed_runs appends the seconds of each run to that benchmark's global vector, and main reads the
// vectors pair by pair once the benchmarks have finished.
constexpr int kExports = 50;
constexpr int kRepetitions = 5;
constexpr int kSeries = 1000;

// Borrowed pointers: main holds the owners, sets these before the benchmarks run and keeps the
// owners alive until it returns.
testing::HttpStandIn* http_collector = nullptr;
testing::GrpcCollector* grpc_collector = nullptr;
// One entry per timed iteration, in seconds for all kExports exports together. A vector stays
// empty if its benchmark was filtered out or its first export failed.
std::vector<double> exporter_http_seconds;
std::vector<double> curl_seconds;
std::vector<double> exporter_grpc_seconds;
std::vector<double> stub_seconds;
std::vector<double> encode_seconds;
std::vector<double> library_encode_seconds;

// The callback turns a series number into its name, so 7 gives tarvo.bench.series_7. Callers build
// the batch before their timing starts.
metrics_v1::ExportMetricsServiceRequest batch() {
  return testing::metric_series_batch(kSeries, [](int i) { return fmt::format("tarvo.bench.series_{}", i); });
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return std::move(text).str();
}

// Takes a copy, so sorting leaves the caller's run order alone. Five values give index 2, the
// middle one; an even count gives the upper of the two middle values. The list must not be empty.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

template <class Export>
void timed_runs(benchmark::State& state, std::vector<double>& seconds, Export&& export_once) {
  // Warms up whatever export_once reuses, outside the clock. After SkipWithError the loop below
  // runs zero times, so nothing is recorded.
  if (!export_once()) state.SkipWithError("the first export failed");
  for (auto _ : state) {
    const auto start = Clock::now();
    for (int i = 0; i < kExports; ++i) {
      if (!export_once()) state.SkipWithError("an export failed");
    }
    const double run = std::chrono::duration<double>(Clock::now() - start).count();
    seconds.push_back(run);
    // The benchmarks are registered with UseManualTime, so this value is what the library reports.
    // 50 exports taking 0.2 s are recorded as 0.2, not as 0.004 each.
    state.SetIterationTime(run);
  }
}

void BM_ExporterOverHttp(benchmark::State& state) {
  const auto request = batch();
  auto built = otel::build_metrics_exporter(
      otel::OtlpHttp{http_collector->url("/v1/metrics"), {}, otel::OtelHttpProtocol::Binary,
                     otel::OtelTlsConfig{http_collector->ca_file(), {}, {}}},
      otel::Temporality::Delta, {});
  if (!built) {
    state.SkipWithError(built.error().message().c_str());
    return;
  }
  timed_runs(state, exporter_http_seconds, [&] { return built->exporter.export_request(request).has_value(); });
}

// Without a write callback libcurl prints response bodies to stdout. Returning less than size *
// count would make the transfer fail.
std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

void BM_BareCurlPost(benchmark::State& state) {
  // libcurl keeps only a pointer to the POSTFIELDS data, so this string must outlive every perform
  // on the handle.
  const std::string body = batch().SerializeAsString();
  const std::string url = http_collector->url("/v1/metrics");
  CURL* handle = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/x-protobuf");
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_CAINFO, http_collector->ca_file().c_str());
  // An empty proxy string turns proxies off, even those named in environment variables, so the
  // request goes straight to the collector.
  curl_easy_setopt(handle, CURLOPT_PROXY, "");
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
  // Protobuf bytes can include zeros, so the length is given explicitly; otherwise libcurl would
  // measure the body with strlen. The cast matters because the option is read as a variadic
  // curl_off_t.
  curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &discard);
  timed_runs(state, curl_seconds, [&] {
    long status = 0;
    // curl_easy_perform reports success for an HTTP error reply too, so the status is checked as
    // well. Using the same handle again lets libcurl keep its connection open between posts.
    return curl_easy_perform(handle) == CURLE_OK && curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK &&
           status == 200;
  });
  // The handle refers to this list without copying it, so it is freed only after the last
  // transfer.
  curl_slist_free_all(headers);
  curl_easy_cleanup(handle);
}

void BM_ExporterOverGrpc(benchmark::State& state) {
  const auto request = batch();
  auto built = otel::build_metrics_exporter(
      otel::OtlpGrpc{grpc_collector->endpoint(), {}, otel::OtelTlsConfig{grpc_collector->tls_files().ca_file, {}, {}}},
      otel::Temporality::Delta, {});
  if (!built) {
    state.SkipWithError(built.error().message().c_str());
    return;
  }
  timed_runs(state, exporter_grpc_seconds, [&] { return built->exporter.export_request(request).has_value(); });
}

void BM_BareGrpcStub(benchmark::State& state) {
  const auto request = batch();
  grpc::SslCredentialsOptions options;
  // pem_root_certs wants the PEM text itself, not a path, hence the file is read here.
  options.pem_root_certs = read_text(grpc_collector->tls_files().ca_file);
  // Creating the channel does not connect yet; the first call does, and timed_runs makes that one
  // untimed.
  auto channel = grpc::CreateChannel("localhost:" + std::to_string(grpc_collector->port()), grpc::SslCredentials(options));
  auto stub = metrics_v1::MetricsService::NewStub(channel);
  timed_runs(state, stub_seconds, [&] {
    // A ClientContext serves a single call, so each export makes a new one. Its deadline is an
    // absolute time, here ten seconds from now.
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
    metrics_v1::ExportMetricsServiceResponse response;
    return stub->Export(&context, request, &response).ok();
  });
}

// The exporter's protobuf encoding alone, the part of its cost that the
// bare sends are spared, and the library's serializer on the same batch.
void BM_EncodeOnly(benchmark::State& state) {
  const auto request = batch();
  // Compares the two encodings byte for byte, so that the timings are of equal output. On a
  // difference timed_runs still makes its one untimed call but times nothing.
  if (otel::encode_otlp_protobuf(request) != request.SerializeAsString()) state.SkipWithError("the bodies differ");
  timed_runs(state, encode_seconds, [&] { return !otel::encode_otlp_protobuf(request).empty(); });
}

void BM_LibraryEncode(benchmark::State& state) {
  const auto request = batch();
  timed_runs(state, library_encode_seconds, [&] { return !request.SerializeAsString().empty(); });
}

void print_ratio(const char* what, const std::vector<double>& ours, const char* bare_name, const std::vector<double>& bare) {
  // Prints nothing when either side has no runs, as when a benchmark filter selects only one of
  // the pair; this also keeps median and the divisions away from empty lists.
  if (ours.empty() || bare.empty()) return;
  // Each ratio is ours over bare, taken from the two summaries and not from paired runs: minimums
  // of 0.3 s and 0.2 s print as 300.0 ms, 200.0 ms and 1.50x.
  fmt::print("{} exports of {} series: {} min {:.1f} ms, median {:.1f} ms; {} min {:.1f} ms, median {:.1f} ms; "
             "ratio min {:.2f}x, median {:.2f}x\n",
             kExports, kSeries, what, tarvo::bench::minimum(ours) * 1e3, median(ours) * 1e3, bare_name,
             tarvo::bench::minimum(bare) * 1e3, median(bare) * 1e3, tarvo::bench::minimum(ours) / tarvo::bench::minimum(bare),
             median(ours) / median(bare));
}

}  // namespace

BENCHMARK(BM_ExporterOverHttp)->Apply([](auto* b) { tarvo::bench::single_runs(b, kRepetitions)->UseManualTime(); });
BENCHMARK(BM_BareCurlPost)->Apply([](auto* b) { tarvo::bench::single_runs(b, kRepetitions)->UseManualTime(); });
BENCHMARK(BM_ExporterOverGrpc)->Apply([](auto* b) { tarvo::bench::single_runs(b, kRepetitions)->UseManualTime(); });
BENCHMARK(BM_BareGrpcStub)->Apply([](auto* b) { tarvo::bench::single_runs(b, kRepetitions)->UseManualTime(); });
BENCHMARK(BM_EncodeOnly)->Apply([](auto* b) { tarvo::bench::single_runs(b, kRepetitions)->UseManualTime(); });
BENCHMARK(BM_LibraryEncode)->Apply([](auto* b) { tarvo::bench::single_runs(b, kRepetitions)->UseManualTime(); });

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  auto http = testing::HttpStandIn::start();
  auto grpc = testing::GrpcCollector::start();
  if (!http || !grpc) {
    // If both failed to start, only the HTTP error is printed.
    fmt::print(stderr, "{}\n", !http ? http.error() : grpc.error());
    return 1;
  }
  http_collector = http->get();
  grpc_collector = grpc->get();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The vectors are filled while the benchmarks run, so the ratios can only be printed from here
  // on.
  print_ratio("exporter over HTTP", exporter_http_seconds, "bare libcurl POST", curl_seconds);
  print_ratio("exporter over gRPC", exporter_grpc_seconds, "bare grpc++ stub", stub_seconds);
  print_ratio("encoding alone", encode_seconds, "the library's serializer", library_encode_seconds);
  curl_global_cleanup();
  return 0;
}

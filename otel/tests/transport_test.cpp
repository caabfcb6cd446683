// The transport of the exporters: time-out variables and the batch
// processors' variables, TLS files and their errors, gRPC metadata, the HTTP
// client each selection gets, and gRPC over TLS and mutual TLS against the
// collector stand-in.

#include "otel/export/metrics_exporter.hpp"
#include "otel/export/otlp_exporter.hpp"
#include "otel/logs/logger_provider.hpp"
#include "otel/tests/otel_test_support.hpp"
#include "otel/trace/batch_span_processor.hpp"
#include "otel/transport/grpc_transport.hpp"
#include "otel/transport/http_transport.hpp"
#include "otel/transport/otlp_timeout.hpp"
#include "tests/support/otlp_collector.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace tarvo::otel {
namespace {

using namespace std::chrono_literals;

TEST(OtlpTimeout, SignalVariableThenGeneralThenTenSeconds) {
  struct Case {
    std::optional<std::string> metrics;
    std::optional<std::string> general;
    std::chrono::milliseconds expected;
  };
  // A value counts if it is a whole number of milliseconds, with an optional sign, that is not
  // negative and fits 64 bits. So "-0" gives 0 ms and wins over the general 300, while "1.5", " 5"
  // and "5ms" are passed over for it. If both are unusable, as with "abc" and "-1", ten seconds
  // remain.
  const Case cases[] = {
      {"2500", std::nullopt, 2500ms},
      {"+7", std::nullopt, 7ms},
      {"-0", "300", 0ms},
      {"+0", "300", 0ms},
      {"2500", "1", 2500ms},
      {"1.5", "300", 300ms},
      {" 5", "300", 300ms},
      {"", "300", 300ms},
      {"-3", "300", 300ms},
      {"+", "300", 300ms},
      {"9223372036854775808", "300", 300ms},
      {"5ms", "300", 300ms},
      {"9223372036854775807", "300", std::chrono::milliseconds(INT64_MAX)},
      {std::nullopt, "300", 300ms},
      {"abc", "-1", 10s},
      {std::nullopt, std::nullopt, 10s},
  };
  for (const auto& c : cases) {
    // The guards live for one round of the loop, so no value carries over into the next case.
    testing::ScopedEnv metrics("OTEL_EXPORTER_OTLP_METRICS_TIMEOUT", c.metrics);
    testing::ScopedEnv general("OTEL_EXPORTER_OTLP_TIMEOUT", c.general);
    EXPECT_EQ(resolve_otlp_timeout(kOtlpMetricsTimeoutVariable), c.expected)
        << c.metrics.value_or("<unset>") << " / " << c.general.value_or("<unset>");
  }
}

// The span and the log processors read the same rules, each from its own
// prefix only; the one setting of the span processor alone stays its own.
TEST(BatchSettings, SpanAndLogProcessorsReadTheSameRulesUnderTheirOwnPrefixes) {
  struct Case {
    // An unset entry leaves its variable out of the environment, which is how the defaults are
    // reached.
    std::optional<std::string> queue, delay, batch, timeout;
    std::size_t expected_queue;
    std::optional<std::chrono::milliseconds> expected_delay;  // none: the processor's default
    std::size_t expected_batch;
    std::chrono::milliseconds expected_timeout;
  };
  const std::nullopt_t unset = std::nullopt;
  // The batch size is limited by the queue: with a queue of 100 the default 512 becomes 100, and a
  // batch of 20 with a queue of 10 becomes 10. Zero is treated differently by each setting: a
  // queue of 0 falls back to 2048, a batch of 0 becomes 1, and a delay or time-out of 0 is kept.
  const Case cases[] = {
      {unset, unset, unset, unset, 2048, unset, 512, 30s},
      {"100", "250", unset, "+7", 100, 250ms, 100, 7ms},
      {"0", unset, "4096", unset, 2048, unset, 2048, 30s},
      {"10", unset, "20", unset, 10, unset, 10, 30s},
      {unset, "0", "0", "0", 2048, 0ms, 1, 0ms},
      {"-5", "1.5", "x", " 5", 2048, unset, 512, 30s},
      {"4096", unset, "3000", "9223372036854775808", 4096, unset, 3000, 30s},
  };
  const BatchConfig span_defaults;
  const BatchLogConfig log_defaults;
  // Each case runs once per prefix, with the variables of the other prefix left alone.
  for (const char* prefix : {"OTEL_BSP_", "OTEL_BLRP_"}) {
    const bool spans = std::string_view(prefix) == "OTEL_BSP_";
    // The variables' names outlive the guards that hold them.
    const std::string queue_name = std::string(prefix) + "MAX_QUEUE_SIZE";
    const std::string delay_name = std::string(prefix) + "SCHEDULE_DELAY";
    const std::string batch_name = std::string(prefix) + "MAX_EXPORT_BATCH_SIZE";
    const std::string timeout_name = std::string(prefix) + "EXPORT_TIMEOUT";
    for (const auto& c : cases) {
      testing::ScopedEnv queue(queue_name.c_str(), c.queue);
      testing::ScopedEnv delay(delay_name.c_str(), c.delay);
      testing::ScopedEnv batch(batch_name.c_str(), c.batch);
      testing::ScopedEnv timeout(timeout_name.c_str(), c.timeout);
      const std::string label = std::string(prefix) + " " + c.queue.value_or("-") + " " + c.delay.value_or("-") + " " +
                                c.batch.value_or("-") + " " + c.timeout.value_or("-");
      // Both configurations are read under the same environment, so a processor that listened to
      // the other's prefix would show up in untouched.
      const BatchConfig span_config = BatchConfig::from_env();
      const BatchLogConfig log_config = BatchLogConfig::from_env();
      // The two configurations are separate types with the same field names, so the checks are
      // generic lambdas. The expected delay comes from the defaults passed in, because the
      // processors differ there.
      const auto check = [&](const auto& read, const auto& defaults) {
        EXPECT_EQ(read.max_queue_size, c.expected_queue) << label;
        EXPECT_EQ(read.scheduled_delay, c.expected_delay.value_or(defaults.scheduled_delay)) << label;
        EXPECT_EQ(read.max_export_batch_size, c.expected_batch) << label;
        EXPECT_EQ(read.export_timeout, c.expected_timeout) << label;
      };
      const auto untouched = [&](const auto& read, const auto& defaults) {
        EXPECT_EQ(read.max_queue_size, defaults.max_queue_size) << label;
        EXPECT_EQ(read.scheduled_delay, defaults.scheduled_delay) << label;
        EXPECT_EQ(read.max_export_batch_size, defaults.max_export_batch_size) << label;
        EXPECT_EQ(read.export_timeout, defaults.export_timeout) << label;
      };
      if (spans) {
        check(span_config, span_defaults);
        untouched(log_config, log_defaults);
      } else {
        check(log_config, log_defaults);
        untouched(span_config, span_defaults);
      }
      // Holds for both prefixes, since none of the four variables set here may change the number
      // of concurrent exports.
      EXPECT_EQ(span_config.max_concurrent_exports, span_defaults.max_concurrent_exports) << label;
    }
  }
  // Pins the two default delays as numbers; the checks above compare only against the structs' own
  // defaults and would miss a change to them.
  EXPECT_EQ(span_defaults.scheduled_delay, 5000ms);
  EXPECT_EQ(log_defaults.scheduled_delay, 1000ms);
}

TEST(OtlpTls, TheFirstFailingStepIsReported) {
  const std::string missing = "failed to read /missing/ca.pem: No such file or directory (os error 2)";
  const std::string pair = std::string(kIncompleteIdentity);
  struct Case {
    OtelTlsConfig tls;
    std::string expected;
  };
  // The rows fix the order of the steps. The CA file is read first, so its error hides the
  // incomplete pair in the first row. The pair is checked before its files are opened, so a lone
  // missing certificate reports the pair. With both given, the certificate is read before the key.
  const Case cases[] = {
      {{"/missing/ca.pem", "/missing/cert.pem", std::nullopt}, missing},
      {{std::nullopt, "/missing/cert.pem", std::nullopt}, pair},
      {{std::nullopt, std::nullopt, "/missing/key.pem"}, pair},
      {{std::nullopt, "/missing/cert.pem", "/missing/key.pem"},
       "failed to read /missing/cert.pem: No such file or directory (os error 2)"},
  };
  auto runtime = test::multi_thread_runtime();
  for (const auto& c : cases) {
    // The same settings go through the gRPC, blocking and runtime builders, which must all report
    // the same text.
    auto grpc = build_otlp_grpc_tls_config("https://localhost:4317", base_grpc_tls_config(), c.tls);
    ASSERT_FALSE(grpc);
    EXPECT_EQ(grpc.error().message(), c.expected);
    auto blocking = build_otlp_blocking_client(c.tls, kOtlpMetricsTimeoutVariable);
    ASSERT_FALSE(blocking);
    EXPECT_EQ(blocking.error().message(), c.expected);
    // The runtime's client is built on the runtime, so that the failure seen is the one from the
    // TLS files and not the lack of a runtime.
    auto routed = test::on_runtime(runtime, [&] {
      return build_runtime_http_client(http_client::HttpClientFactory{}, c.tls, kOtlpMetricsTimeoutVariable);
    });
    ASSERT_FALSE(routed);
    EXPECT_EQ(routed.error().message(), c.expected);
  }
  // The public builder keeps the inner message and puts its own prefix before it.
  auto metrics = build_metrics_exporter(OtlpGrpc{"https://localhost:4317", {}, OtelTlsConfig{{}, "/missing/cert.pem", {}}},
                                        Temporality::Delta, {});
  ASSERT_FALSE(metrics);
  EXPECT_EQ(metrics.error().message(), "invalid OTLP metrics configuration: " + pair);
}

TEST(OtlpGrpcEndpoint, TheServerNameIsTheEndpointsHost) {
  struct Case {
    std::string endpoint;
    std::optional<std::string> server_name;
    // Empty when a server name is expected; the loop picks its branch by server_name.
    std::string error;
  };
  // An endpoint without a scheme is accepted, user information and port are dropped, and an IPv6
  // host keeps its brackets. A bare path and a URL with an empty authority both lack a host and
  // are reported with the endpoint as given.
  const Case cases[] = {
      {"https://collector.test:4317", "collector.test", ""},
      {"collector.test:4317", "collector.test", ""},
      {"https://user@[::1]:4317/", "[::1]", ""},
      {"/v1/metrics", std::nullopt, "OTLP gRPC endpoint /v1/metrics does not include a host"},
      {"https:///v1/metrics", std::nullopt, "OTLP gRPC endpoint https:///v1/metrics does not include a host"},
  };
  for (const auto& c : cases) {
    // The TLS settings are empty, so the native roots are expected to remain in use.
    auto built = build_otlp_grpc_tls_config(c.endpoint, base_grpc_tls_config(), OtelTlsConfig{});
    if (c.server_name) {
      ASSERT_TRUE(built) << c.endpoint << ": " << built.error().message();
      EXPECT_EQ(built->server_name, c.server_name);
      EXPECT_TRUE(built->native_roots);
      EXPECT_TRUE(built->assume_http2);
    } else {
      ASSERT_FALSE(built) << c.endpoint;
      EXPECT_EQ(built.error().message(), c.error);
    }
  }
}

TEST(OtlpGrpcMetadata, InvalidEntriesAreLeftOutAndNamesLowerCased) {
  // Two of the eight entries go: one for the space in its name, one for the line feed in its
  // value. An empty value and a tab are allowed. Percent signs are passed on as they are, so
  // "a%20b" is not decoded and the incomplete "a%" is no error.
  const GrpcMetadata metadata =
      build_otlp_grpc_metadata({{"X-A", "1"}, {"bad name", "x"}, {"b", "line\nfeed"}, {"e", ""}, {"t", "tab\there"},
                                {"p", "a%20b"}, {"z", "a%zz"}, {"q", "a%"}});
  EXPECT_EQ(metadata, (GrpcMetadata{{"x-a", "1"}, {"e", ""}, {"t", "tab\there"}, {"p", "a%20b"}, {"z", "a%zz"},
                                    {"q", "a%"}}));
}

TEST(HttpTransportChoice, ManagedPolicyThenTlsThenTheDefault) {
  http_client::HttpClientFactory unmanaged;
  http_client::HttpClientFactory managed;
  managed.network_policy = test::managed_policy(http_client::Unrestricted{});
  // TLS settings that are present but empty still select the blocking client; only their absence,
  // tested next, gives the library's default.
  auto empty_tls = choose_http_transport(unmanaged, OtelTlsConfig{}, kOtlpMetricsTimeoutVariable);
  ASSERT_TRUE(empty_tls);
  EXPECT_EQ(empty_tls->kind, HttpTransportKind::Blocking);
  auto none = choose_http_transport(unmanaged, std::nullopt, kOtlpMetricsTimeoutVariable);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->kind, HttpTransportKind::LibraryDefault);

  auto runtime = test::multi_thread_runtime();
  // The policy comes before TLS: the settings that gave the blocking client above give the
  // runtime's client here.
  auto on_runtime = test::on_runtime(
      runtime, [&] { return choose_http_transport(managed, OtelTlsConfig{}, kOtlpMetricsTimeoutVariable); });
  ASSERT_TRUE(on_runtime);
  EXPECT_EQ(on_runtime->kind, HttpTransportKind::Runtime);

  // The managed policy without a runtime is a configuration error of the exporter, not a reason to
  // use another client.
  auto no_runtime = build_metrics_exporter(OtlpHttp{"https://localhost/v1/metrics", {}, OtelHttpProtocol::Binary, {}},
                                           Temporality::Delta, managed);
  ASSERT_FALSE(no_runtime);
  EXPECT_EQ(no_runtime.error().kind(), MetricsError::Kind::InvalidConfig);
  EXPECT_EQ(no_runtime.error().message(), "invalid OTLP metrics configuration: no async runtime is running on this thread");
}

TEST(HttpTransportChoice, TheBlockingClientIsBuiltTheSameFromACurrentThreadRuntime) {
  auto runtime = common::AsyncRuntime::current_thread();
  // Both outcomes travel in one pair because block_on hands back a single value. Had the build
  // with the missing file succeeded, the text would be empty and the comparison below would fail.
  auto outcome = runtime->block_on<std::pair<bool, std::string>>([](auto done) {
    auto built = build_otlp_blocking_client(OtelTlsConfig{"/missing/ca.pem", {}, {}}, kOtlpMetricsTimeoutVariable);
    auto fine = build_otlp_blocking_client(OtelTlsConfig{}, kOtlpMetricsTimeoutVariable);
    done(std::pair{fine.has_value(), built ? std::string() : built.error().message()});
  });
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->first);
  EXPECT_EQ(outcome->second, "failed to read /missing/ca.pem: No such file or directory (os error 2)");
}

// Writes `text` less its final line break.
std::filesystem::path without_final_break(const testing::TempDir& dir, const std::filesystem::path& file) {
  // Trailing line feeds are all removed, not just one: "x\n\n" becomes "x", and an empty text
  // stays empty.
  std::string text = test::fixture_path_text(file);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  const auto out = dir / file.filename();
  // The temporary stream is closed at the end of the statement, so the copy is complete when its
  // path is returned. It lives as long as the caller's directory.
  std::ofstream(out, std::ios::binary) << text;
  return out;
}

TEST(OtlpGrpcTls, TheCollectorsAuthorityAndClientCertificates) {
  testing::TempDir dir;
  auto plain_tls = testing::GrpcCollector::start();
  ASSERT_TRUE(plain_tls) << plain_tls.error();
  // A reference into the first collector, which has to stay alive while the paths are used.
  const auto& files = (*plain_tls)->tls_files();
  // The second collector accepts client certificates issued by the first one's CA, so the client's
  // pair comes from files while the CA for checking the server comes from the second collector
  // itself.
  auto mutual = testing::GrpcCollector::start({.tls = true, .client_ca_file = files.ca_file});
  ASSERT_TRUE(mutual) << mutual.error();
  // The certificate is handed over without its final line break to show that such a file still
  // works in the mutual TLS row.
  const auto cert = without_final_break(dir, files.client_cert_file);
  struct Case {
    // Not owned; the collectors are held by plain_tls and mutual until the test ends.
    const testing::GrpcCollector* collector;
    std::optional<OtelTlsConfig> tls;
    bool succeeds;
  };
  const Case cases[] = {
      {plain_tls->get(), std::nullopt, false},
      {plain_tls->get(), OtelTlsConfig{files.ca_file, {}, {}}, true},
      {mutual->get(), OtelTlsConfig{(*mutual)->tls_files().ca_file, {}, {}}, false},
      {mutual->get(), OtelTlsConfig{(*mutual)->tls_files().ca_file, cert, files.client_key_file}, true},
  };
  const auto batch = test::fixed_metrics_batch();
  for (const auto& c : cases) {
    const auto before = c.collector->exports().size();
    auto exporter = build_grpc_exporter(Signal::Metrics, OtlpGrpc{c.collector->endpoint(), {}, c.tls});
    // The exporter is built successfully in each row, so a missing CA or client certificate shows
    // only when the request is sent.
    ASSERT_TRUE(exporter) << exporter.error().message();
    auto result = (*exporter)->export_request(batch, {});
    EXPECT_EQ(result.has_value(), c.succeeds) << (result ? "" : result.error().text);
    // The collector's own count confirms that a refused export never arrived, and compares with
    // the count before because rows share a collector.
    EXPECT_EQ(c.collector->exports().size(), before + (c.succeeds ? 1 : 0));
  }
}

}  // namespace
}  // namespace tarvo::otel

// Provider set-up and shutdown: the all-off case, the checks that come
// before any pipeline, the Statsig environment, shutdown once in its order
// with bounded waits, and the shutdown worker's end.

#include "common/logging/logging.hpp"
#include "otel/logs/log_sink.hpp"
#include "otel/provider/providers.hpp"
#include "tests/support/http_stand_in.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/wait.hpp"

#include <gtest/gtest.h>
#include <opentelemetry/proto/collector/logs/v1/logs_service.pb.h>
#include <opentelemetry/proto/collector/trace/v1/trace_service.pb.h>
#include <spdlog/sinks/ostream_sink.h>

#include <dirent.h>

#include <fstream>
#include <future>
#include <sstream>

namespace tarvo::otel {
namespace {

// Builds providers from settings, records through them, shuts them down and reads from a local
// collector what arrived and in which order. The metrics slot, the metrics service set for testing
// and the log routing belong to the process, not to one record, so what one test leaves behind is
// visible to the next. Tests therefore release their records by scope or by reset().
class ProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = testing::HttpStandIn::start();
    // A fatal failure in SetUp keeps the test body from running, so the tests use collector_
    // without a null check.
    ASSERT_TRUE(started) << started.error();
    collector_ = std::move(*started);
  }
  // Runs after a failed assertion too, so a service set by one test does not carry over to the
  // next.
  void TearDown() override { set_metrics_service_for_testing(std::nullopt); }

  OtlpHttp to_collector(const std::string& path) const {
    OtlpHttp selection;
    selection.endpoint = collector_->url(path);
    selection.tls = OtelTlsConfig{collector_->ca_file(), std::nullopt, std::nullopt};
    return selection;
  }

  // Selects no exporter: built unchanged, these settings give a null record. Each test adds just
  // the signals it needs.
  OtelSettings settings() const {
    OtelSettings out;
    out.environment = "ci";
    out.service_name = "provider-test";
    out.service_version = "0.169.0";
    return out;
  }

  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& request : collector_->requests()) out.push_back(request.path);
    return out;
  }

  std::unique_ptr<testing::HttpStandIn> collector_;
};

// Counts this process's threads by the name the kernel reports for them, which is cut to 15
// characters; a longer name passed in would match nothing.
std::size_t threads_named(const std::string& name) {
  std::size_t count = 0;
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return 0;
  while (const dirent* entry = ::readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    // A thread may end between the directory read and this open. The line then stays empty and
    // does not match the name.
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string line;
    std::getline(comm, line);
    if (line == name) ++count;
  }
  ::closedir(tasks);
  return count;
}

std::map<std::string, std::string> attributes_of(
    const google::protobuf::RepeatedPtrField<opentelemetry::proto::common::v1::KeyValue>& list) {
  std::map<std::string, std::string> out;
  // A value that is not a string comes out as an empty string, and a repeated key keeps its last
  // value. The tests here look only at which keys are present.
  for (const auto& attribute : list) out[attribute.key()] = attribute.value().string_value();
  return out;
}

TEST_F(ProviderTest, NothingSelectedBuildsNothingAndResetsTheProcessWideState) {
  // The sink stays with the program's loggers for good, so its stream does too.
  static auto* lines = new std::ostringstream;
  const auto provider_log = common::logger("parvi_otel::provider");
  const auto level = provider_log->level();
  provider_log->set_level(spdlog::level::debug);
  // A static initialiser runs once per process, so repeating the test does not add a second sink,
  // which would double every line and break the count below.
  static const bool added = [] {
    common::add_log_sink(std::make_shared<spdlog::sinks::ostream_sink_mt>(*lines));
    return true;
  }();
  (void)added;
  // Drops text that an earlier run of this test may have left in the lasting stream.
  lines->str({});
  auto all_on = settings();
  all_on.metrics_exporter = to_collector("/v1/metrics");
  all_on.tracestate = {{"vendor", {{"a", "1"}}}};
  // This record stays alive during the next build, so the Disabled state checked below shows that
  // the all-off build changes the slot even while an earlier record exists.
  auto earlier = build_otel_providers(all_on);
  ASSERT_TRUE(earlier && *earlier);

  auto off = settings();
  // The next test shows an empty key being refused when a trace exporter is selected; with nothing
  // selected it passes.
  off.span_attributes = {{"", "ignored"}};
  off.tracestate = {{"vendor", {{"a:b", "1"}}}};  // neither checked nor used
  auto built = build_otel_providers(off);
  ASSERT_TRUE(built) << built.error().message();
  // Success with a null pointer means that nothing was selected. Callers must test both the result
  // and the pointer, as the other tests do with built && *built.
  EXPECT_EQ(*built, nullptr);
  EXPECT_EQ(metrics_slot_state(), MetricsSlotState::Disabled);
  common::flush_logs();
  const std::string text = lines->str();
  provider_log->set_level(level);
  std::size_t events = 0;
  for (auto at = text.find("No OTEL exporter enabled in settings."); at != std::string::npos;
       at = text.find("No OTEL exporter enabled in settings.", at + 1)) {
    ++events;
  }
  // Exactly one event, from the second build; the first one had an exporter selected and must not
  // log it.
  EXPECT_EQ(events, 1u) << text;
}

TEST_F(ProviderTest, SpanAttributeKeysAndTracestateAreCheckedFirst) {
  // The same empty attribute key is refused here and accepted further down: span attributes are
  // checked only when a trace exporter is selected.
  auto traces = settings();
  traces.trace_exporter = to_collector("/v1/traces");
  traces.span_attributes = {{"", "x"}};
  auto refused = build_otel_providers(traces);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "configured span attribute key must not be empty");
  EXPECT_EQ(refused.error().kind, OtelProviderError::Kind::InvalidInput);

  auto metrics_only = settings();
  metrics_only.metrics_exporter = to_collector("/v1/metrics");
  metrics_only.span_attributes = {{"", "x"}};
  auto accepted = build_otel_providers(metrics_only);
  ASSERT_TRUE(accepted) << accepted.error().message();
  EXPECT_NE(*accepted, nullptr);

  // Tracestate, unlike span attributes, is checked even when only metrics are selected. The
  // message joins the member and the field key with a dot, so vendor and a:b give vendor.a:b.
  metrics_only.tracestate = {{"vendor", {{"a:b", "1"}}}};
  auto bad_state = build_otel_providers(metrics_only);
  ASSERT_FALSE(bad_state);
  EXPECT_EQ(bad_state.error().message(), "invalid configured tracestate field key vendor.a:b");
}

TEST_F(ProviderTest, MetricsOnlyRecordSendsItsCounterOnceAndShutsDownOnce) {
  auto metrics_only = settings();
  metrics_only.metrics_exporter = to_collector("/v1/metrics");
  auto built = build_otel_providers(metrics_only);
  ASSERT_TRUE(built && *built);
  auto& providers = **built;
  EXPECT_TRUE(providers.metrics && providers.metrics->linked());
  EXPECT_TRUE(providers.shutdown_requests);
  EXPECT_FALSE(providers.logger_provider || providers.tracer_provider || providers.tracer);
  EXPECT_EQ(metrics_slot_state(), MetricsSlotState::Installed);
  ASSERT_TRUE(metrics_counter_add(*providers.metrics, "once", 1, {}));
  shutdown_otel_providers_once(providers);
  // Two shutdowns and the release that follows give three chances to send the counter, yet the
  // collector must see one request.
  shutdown_otel_providers_once(providers);
  built->reset();
  EXPECT_EQ(paths(), std::vector<std::string>{"/v1/metrics"});
  // Releasing the record returns the slot to Buffering, which differs from the Disabled state that
  // an all-off build leaves.
  EXPECT_EQ(metrics_slot_state(), MetricsSlotState::Buffering);
}

TEST_F(ProviderTest, StatsigSetUpsOfTwoEnvironmentsBuildInOneProcess) {
  set_metrics_service_for_testing(MetricsService{"localhost:" + std::to_string(collector_->port()), "key"});
  // Each record is released at the end of its round, so the second build follows the first one's
  // release within the same process.
  for (const std::string environment : {"first", "second"}) {
    auto statsig = settings();
    statsig.environment = environment;
    statsig.metrics_exporter = OtelExporterStatsig{};
    auto built = build_otel_providers(statsig);
    // The assertion also fails on a null record, where there is no error to read, so the message
    // asks for error() only when the build itself failed.
    ASSERT_TRUE(built && *built) << (built ? "" : built.error().message());
  }
}

TEST_F(ProviderTest, StatsigModeChecksAndDropsItsExcludedNames) {
  // A Statsig selection has no place for TLS settings, so trust in the collector's certificate has
  // to come from the environment, set before the providers are built.
  testing::ScopedEnv trust("SSL_CERT_FILE", collector_->ca_file().string());
  set_metrics_service_for_testing(MetricsService{"localhost:" + std::to_string(collector_->port()), "key"});
  auto statsig = settings();
  statsig.metrics_exporter = OtelExporterStatsig{};
  auto built = build_otel_providers(statsig);
  ASSERT_TRUE(built && *built) << (built ? "" : built.error().message());
  const auto& metrics = *(*built)->metrics;
  // An excluded name still reports success to the caller; the drop shows only in the collector's
  // count of zero.
  EXPECT_TRUE(metrics_counter_add(metrics, "parvi.tool.call", 1, {{"tool", "shell"}}));
  // Tags are checked even for a name that is dropped, so a faulty call does not go unnoticed in
  // this mode.
  auto empty = metrics_counter_add(metrics, "parvi.tool.call", 1, {{"tool", ""}});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "tag value cannot be empty");
  shutdown_otel_providers_once(**built);
  EXPECT_EQ(collector_->request_count(), 0u);

  // The same names count with an OTLP selection to the same endpoint.
  auto otlp = settings();
  // Path and protocol match what a Statsig selection resolves to, so the kind of selection is the
  // only thing left to decide whether the name is dropped.
  auto selection = to_collector("/otlp/v1/metrics");
  selection.protocol = OtelHttpProtocol::Json;
  otlp.metrics_exporter = selection;
  auto plain = build_otel_providers(otlp);
  ASSERT_TRUE(plain && *plain);
  EXPECT_TRUE(metrics_counter_add(*(*plain)->metrics, "parvi.tool.call", 1, {{"tool", "shell"}}));
  // Releasing the record without an explicit shutdown must also send what was recorded.
  plain->reset();
  EXPECT_EQ(collector_->request_count(), 1u);
}

TEST_F(ProviderTest, ShutdownRunsTracerThenMetricsThenLogger) {
  auto all = settings();
  all.exporter = to_collector("/v1/logs");
  all.trace_exporter = to_collector("/v1/traces");
  all.metrics_exporter = to_collector("/v1/metrics");
  auto built = build_otel_providers(all);
  ASSERT_TRUE(built && *built) << (built ? "" : built.error().message());
  auto& providers = **built;
  // The span is ended at once, as only ended spans are exported.
  providers.tracer->start_span("one").end();
  ASSERT_TRUE(metrics_counter_add(*providers.metrics, "ordered", 1, {}));
  common::logger("provider_test")->warn("a warning for the collector");
  shutdown_otel_providers_once(providers);
  // Comparing the whole list checks the order and also that each signal sent exactly one request.
  EXPECT_EQ(paths(), (std::vector<std::string>{"/v1/traces", "/v1/metrics", "/v1/logs"}));
  // After shutdown no logger provider may remain routed, or later log lines would go to one that
  // has ended.
  EXPECT_EQ(routed_logger_provider(), nullptr);
  for (const auto& request : collector_->requests()) {
    if (request.path == "/v1/logs") {
      opentelemetry::proto::collector::logs::v1::ExportLogsServiceRequest logs;
      ASSERT_TRUE(logs.ParseFromString(request.body));
      // The host name belongs to the resource of logs only; the trace branch below checks that it
      // is absent there.
      EXPECT_TRUE(attributes_of(logs.resource_logs(0).resource().attributes()).contains("host.name"));
      EXPECT_EQ(logs.resource_logs(0).scope_logs(0).log_records(0).body().string_value(), "a warning for the collector");
    } else if (request.path == "/v1/traces") {
      opentelemetry::proto::collector::trace::v1::ExportTraceServiceRequest traces;
      ASSERT_TRUE(traces.ParseFromString(request.body));
      EXPECT_FALSE(attributes_of(traces.resource_spans(0).resource().attributes()).contains("host.name"));
    }
  }
}

TEST_F(ProviderTest, ASilentCollectorHoldsEachProviderAtMostItsLimit) {
  // In milliseconds, and set before the build so that the metrics exporter can pick it up.
  testing::ScopedEnv metrics_timeout("OTEL_EXPORTER_OTLP_METRICS_TIMEOUT", "500");
  for (const auto* path : {"/v1/logs", "/v1/traces", "/v1/metrics"}) collector_->hold(path);
  auto all = settings();
  all.exporter = to_collector("/v1/logs");
  all.trace_exporter = to_collector("/v1/traces");
  all.metrics_exporter = to_collector("/v1/metrics");
  auto built = build_otel_providers(all);
  ASSERT_TRUE(built && *built);
  auto& providers = **built;
  providers.tracer->start_span("held").end();
  ASSERT_TRUE(metrics_counter_add(*providers.metrics, "held", 1, {}));
  common::logger("provider_test")->warn("held");

  const auto started = std::chrono::steady_clock::now();
  auto first = std::async(std::launch::async, [&] { shutdown_otel_providers_once(providers); });
  // Makes sure that the first shutdown is really waiting on a held request before the second call
  // is timed.
  ASSERT_TRUE(collector_->wait_until_held());
  // A second call returns at once while the first still waits.
  const auto second_started = std::chrono::steady_clock::now();
  shutdown_otel_providers_once(providers);
  EXPECT_LT(std::chrono::steady_clock::now() - second_started, std::chrono::seconds(1));
  first.get();
  // Tracer and logger at most 5 s each, metrics its 500 ms export limit.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(13000));
  collector_->release_held();
}

TEST_F(ProviderTest, ReleasingARecordEndsItsWaitingWorker) {
  const std::string worker(kShutdownThreadName.substr(0, 15));
  // Compared with a count taken beforehand, because workers of earlier tests may still be ending.
  const std::size_t before = threads_named(worker);
  auto metrics_only = settings();
  metrics_only.metrics_exporter = to_collector("/v1/metrics");
  auto built = build_otel_providers(metrics_only);
  ASSERT_TRUE(built && *built);
  EXPECT_EQ(threads_named(worker), before + 1);
  built->reset();
  // The worker ends on its own thread some time after the release, so the count is polled rather
  // than read once.
  EXPECT_TRUE(testing::wait_until([&] { return threads_named(worker) == before; }));
  EXPECT_EQ(collector_->request_count(), 0u) << "nothing recorded, nothing sent";
}

}  // namespace
}  // namespace tarvo::otel

// The metrics client: checks in their order, exclusions, durations and
// their buckets, temporality and interval rules, the process-wide slot,
// and what reaches a collector.

#include "otel/metrics/client.hpp"
#include "tests/support/http_stand_in.hpp"
#include "tests/support/scoped_env.hpp"

#include <gtest/gtest.h>
#include <opentelemetry/proto/collector/metrics/v1/metrics_service.pb.h>

namespace tarvo::otel {
namespace {

using opentelemetry::proto::collector::metrics::v1::ExportMetricsServiceRequest;

// Runs metrics clients against a local HTTPS collector that is started anew for each test, and
// checks their errors, the points they record and the requests they send. A test builds a client
// with client(), records through the metrics_ functions, and then looks at the result from one of
// two sides: snapshot() collects in process through the runtime reader, and exported() parses the
// bodies the collector received. What was sent is read only after metrics_client_shutdown, which
// flushes what is pending. Some tests call the duration, temporality and interval rules directly,
// without recording anything.
class MetricsClientTest : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running, so no test reads an empty collector_.
  void SetUp() override {
    auto started = testing::HttpStandIn::start();
    ASSERT_TRUE(started) << started.error();
    collector_ = std::move(*started);
  }

  // Binary is the default because exported() parses the bodies as protobuf; a test that picks JSON
  // cannot read them back that way.
  OtlpHttp to_collector(OtelHttpProtocol protocol = OtelHttpProtocol::Binary) const {
    OtlpHttp selection;
    selection.endpoint = collector_->url("/v1/metrics");
    selection.protocol = protocol;
    selection.tls = OtelTlsConfig{collector_->ca_file(), std::nullopt, std::nullopt};
    return selection;
  }

  MetricsClient client(OtelExporter exporter, std::vector<std::string> excluded = {}) const {
    MetricsConfig config;
    config.environment = "ci";
    config.service_name = "metrics-test";
    config.service_version = "1.2.3";
    config.metrics_exporter = std::move(exporter);
    config.excluded_metric_names = std::move(excluded);
    // Set for every client built here, as snapshot() collects through the runtime reader.
    config.runtime_metrics = true;
    auto built = new_metrics_client(std::move(config));
    EXPECT_TRUE(built) << built.error().message();
    return std::move(*built);
  }

  // One entry for each request the collector has recorded so far, in its order, which lets a test
  // tell the flush from the shutdown.
  std::vector<ExportMetricsServiceRequest> exported() const {
    std::vector<ExportMetricsServiceRequest> out;
    for (const auto& request : collector_->requests()) {
      ExportMetricsServiceRequest parsed;
      EXPECT_TRUE(parsed.ParseFromString(request.body));
      out.push_back(std::move(parsed));
    }
    return out;
  }

  std::unique_ptr<testing::HttpStandIn> collector_;
};

// The runtime snapshot reader's view of one client: each collection is a delta.
std::optional<ExportMetricsServiceRequest> snapshot(const MetricsClient& client) {
  auto collected = client.runtime_snapshot_reader()->collect();
  // A failed collection also returns nullopt, but it fails the test here first, so it cannot pass
  // for "nothing recorded".
  EXPECT_TRUE(collected) << collected.error();
  return collected ? *collected : std::nullopt;
}

// The first two calls carry two faults each, which shows the order of the checks: the name, then
// the sign of the increment, then the tags.
TEST_F(MetricsClientTest, ChecksComeInOrderAndAZeroIncrementOnlyCreatesTheCounter) {
  const auto metrics = client(to_collector());
  auto empty = metrics_counter_add(metrics, "", -1, {});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().kind(), MetricsError::Kind::EmptyMetricName);
  // The key is bad too, yet the negative increment is what gets reported.
  auto negative = metrics_counter_add(metrics, "a", -1, {{"bad key", "v"}});
  ASSERT_FALSE(negative);
  EXPECT_EQ(negative.error().message(), "counter increment must be non-negative for a: -1");
  auto bad_tag = metrics_counter_add(metrics, "a", 1, {{"k", "a b"}});
  ASSERT_FALSE(bad_tag);
  EXPECT_EQ(bad_tag.error().message(), "tag value contains invalid characters: a b");
  EXPECT_EQ(snapshot(metrics), std::nullopt) << "a failed recording records nothing";

  // Adding 0 is still a recording: the counter appears with a point of value 0, where the failed
  // calls above left nothing to collect.
  ASSERT_TRUE(metrics_counter_add(metrics, "zero", 0, {}));
  auto first = snapshot(metrics);
  ASSERT_TRUE(first);
  const auto& metric = first->resource_metrics(0).scope_metrics(0).metrics(0);
  EXPECT_EQ(first->resource_metrics(0).scope_metrics(0).scope().name(), "parvi");
  EXPECT_EQ(metric.name(), "zero");
  EXPECT_EQ(metric.sum().data_points(0).as_int(), 0);
  // Equal tags share one point, so the second delta holds 2 + 3 = 5.
  ASSERT_TRUE(metrics_counter_add(metrics, "zero", 2, {{"k", "v"}}));
  ASSERT_TRUE(metrics_counter_add(metrics, "zero", 3, {{"k", "v"}}));
  auto second = snapshot(metrics);
  ASSERT_TRUE(second);
  const auto& point = second->resource_metrics(0).scope_metrics(0).metrics(0).sum().data_points(0);
  EXPECT_EQ(point.as_int(), 5);
  EXPECT_EQ(point.attributes(0).key(), "k");
  EXPECT_TRUE(metrics_client_shutdown(metrics));
}

// Exclusion comes after validation. The excluded name with good tags returns success and is
// dropped, while the same name with an empty tag value still returns the error.
TEST_F(MetricsClientTest, ExcludedNamesAreCheckedAndThenDropped) {
  const auto metrics = client(to_collector(), {"parvi.tool.call"});
  EXPECT_TRUE(metrics_counter_add(metrics, "parvi.tool.call", 1, {{"tool", "shell"}}));
  auto empty_value = metrics_counter_add(metrics, "parvi.tool.call", 1, {{"tool", ""}});
  ASSERT_FALSE(empty_value);
  EXPECT_EQ(empty_value.error().kind(), MetricsError::Kind::EmptyTagComponent);
  EXPECT_EQ(empty_value.error().message(), "tag value cannot be empty");
  // Must come before the count, since a recorded point would be sent at the latest by this call.
  EXPECT_TRUE(metrics_client_shutdown(metrics));
  EXPECT_EQ(collector_->request_count(), 0u) << "nothing was recorded, so nothing is sent";
}

TEST_F(MetricsClientTest, DurationsInWholeMillisecondsWithTheirBuckets) {
  // 1999900 ns is 1.9999 ms; the fraction is cut off, not rounded.
  EXPECT_EQ(duration_millis(0, 1'999'900), 1.0);
  // This many seconds, times 1000, exceeds 64 bits, and the result stops at the largest signed
  // 64-bit value instead of wrapping.
  EXPECT_EQ(duration_millis(UINT64_MAX, 999'999'999), 9223372036854775807.0);
  EXPECT_EQ(duration_millis(2, 5'000'000), 2005.0);
  const auto& extended = duration_bounds("parvi.turn.critical_path.duration_ms");
  EXPECT_EQ(extended.size(), 41u);
  EXPECT_EQ(extended.back(), 7200000.0);
  // Compares addresses: both names must give the very same list, not an equal copy. That works
  // because duration_bounds returns a reference.
  EXPECT_EQ(&duration_bounds("parvi.turn.critical_path.component_ms"), &extended);
  // Without the _ms ending the name gets the shorter list, which ends at 120000 ms instead of
  // 7200000 ms.
  EXPECT_EQ(duration_bounds("parvi.turn.critical_path.duration").size(), 34u);
  EXPECT_EQ(duration_bounds("parvi.turn.critical_path.duration").back(), 120000.0);

  const auto metrics = client(to_collector());
  ASSERT_TRUE(metrics_record_duration(metrics, "parvi.turn.critical_path.duration_ms", 200, 0, {}));
  ASSERT_TRUE(metrics_record_duration(metrics, "parvi.turn.critical_path.duration_ms", 0, 5'000'000, {}));
  auto collected = snapshot(metrics);
  ASSERT_TRUE(collected);
  const auto& metric = collected->resource_metrics(0).scope_metrics(0).metrics(0);
  EXPECT_EQ(metric.unit(), "ms");
  EXPECT_EQ(metric.description(), "Duration in milliseconds.");
  // Bucket i covers the values above bound i-1 up to and including bound i, so 5 ms, right on a
  // bound, falls in bucket 1. With the shorter list, 200000 ms would have ended in the last, open
  // bucket. The sum is 200000 + 5.
  const auto& point = metric.histogram().data_points(0);
  EXPECT_EQ(point.explicit_bounds_size(), 41);
  EXPECT_EQ(point.count(), 2u);
  EXPECT_EQ(point.sum(), 200005.0);
  EXPECT_EQ(point.bucket_counts(1), 1u) << "5 ms is in (0, 5]";
  EXPECT_EQ(point.bucket_counts(35), 1u) << "200000 ms is in (180000, 300000]";
  EXPECT_TRUE(metrics_client_shutdown(metrics));
}

// The variable steers the HTTP and gRPC exporters alike, while the Statsig exporter stays at delta
// whatever it holds.
TEST_F(MetricsClientTest, TemporalityPreferenceAppliesToOtlpOnly) {
  struct Case {
    std::optional<std::string> value;
    Temporality otlp;
  };
  // Letter case is ignored, as "CUMULATIVE" here and "cumulative" below both count, but the
  // spelling is not: "low_memory" has an underscore too many and falls back to delta, as an unset
  // variable does.
  const std::vector<Case> cases = {{"LowMemory", Temporality::LowMemory}, {"CUMULATIVE", Temporality::Cumulative},
                                   {"delta", Temporality::Delta},         {"low_memory", Temporality::Delta},
                                   {std::nullopt, Temporality::Delta}};
  for (const auto& c : cases) {
    testing::ScopedEnv preference("OTEL_EXPORTER_OTLP_METRICS_TEMPORALITY_PREFERENCE", c.value);
    EXPECT_EQ(metrics_temporality(to_collector()), c.otlp) << c.value.value_or("unset");
    EXPECT_EQ(metrics_temporality(OtlpGrpc{}), c.otlp);
    EXPECT_EQ(metrics_temporality(OtelExporterStatsig{}), Temporality::Delta);
  }
  // Must be in place before the client is built, which takes its temporality from it.
  testing::ScopedEnv preference("OTEL_EXPORTER_OTLP_METRICS_TEMPORALITY_PREFERENCE", "cumulative");
  const auto metrics = client(to_collector());
  EXPECT_EQ(metrics.temporality(), Temporality::Cumulative);
  ASSERT_TRUE(metrics_counter_add(metrics, "c", 2, {}));
  ASSERT_TRUE(metrics_client_shutdown(metrics));
  // The flush and the shutdown each send the running total.
  const auto seen = exported();
  ASSERT_EQ(seen.size(), 2u);
  // 2 and not 4: a cumulative point repeats the total, so the two requests must not be added up.
  EXPECT_EQ(seen[1].resource_metrics(0).scope_metrics(0).metrics(0).sum().data_points(0).as_int(), 2);
  EXPECT_EQ(seen[0].resource_metrics(0).scope_metrics(0).metrics(0).sum().aggregation_temporality(),
            opentelemetry::proto::metrics::v1::AGGREGATION_TEMPORALITY_CUMULATIVE);
}

// A setting above zero wins, as 250 does against every value of the variable. A setting of 0
// counts as none, and the variable decides.
TEST_F(MetricsClientTest, ExportIntervalFromTheSettingThenTheVariable) {
  struct Case {
    std::optional<std::string> value;
    std::chrono::milliseconds interval;
  };
  using std::chrono::milliseconds;
  // The variable has to be a whole number, with an optional plus sign. A fraction, a negative
  // number, an empty text and 18446744073709551616, which is 2^64 and one more than 64 bits hold,
  // all give the default of 60000 ms.
  const std::vector<Case> cases = {{"+1500", milliseconds(1500)}, {"1500", milliseconds(1500)},
                                   {"1.5", milliseconds(60000)},   {"-5", milliseconds(60000)},
                                   {"", milliseconds(60000)},      {"18446744073709551616", milliseconds(60000)},
                                   {std::nullopt, milliseconds(60000)}};
  for (const auto& c : cases) {
    testing::ScopedEnv interval("OTEL_METRIC_EXPORT_INTERVAL", c.value);
    EXPECT_EQ(metrics_export_interval(milliseconds(0)), c.interval) << c.value.value_or("unset");
    EXPECT_EQ(metrics_export_interval(std::nullopt), c.interval);
    EXPECT_EQ(metrics_export_interval(milliseconds(250)), milliseconds(250));
  }
}

// Default tags are checked when the client is built, with the same error as a measurement's tags,
// so a bad one does not wait for the first recording.
TEST_F(MetricsClientTest, ABadDefaultTagFailsTheClient) {
  MetricsConfig config;
  config.metrics_exporter = to_collector();
  config.default_tags = {{"a b", "v"}};
  auto built = new_metrics_client(std::move(config));
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().kind(), MetricsError::Kind::InvalidTagComponent);
  EXPECT_EQ(built.error().message(), "tag key contains invalid characters: a b");
  // A default-constructed config selects no exporter, which is an error of its own.
  MetricsConfig none;
  auto disabled = new_metrics_client(std::move(none));
  ASSERT_FALSE(disabled);
  EXPECT_EQ(disabled.error().message(), "metrics exporter is disabled");
}

TEST_F(MetricsClientTest, ResourceCarriesServiceEnvironmentAndOperatingSystem) {
  const auto metrics = client(to_collector());
  // A copy in a map makes the lookups short: operator[] gives an empty string for a missing key,
  // which then fails the comparison.
  std::map<std::string, std::string> resource(metrics.resource().begin(), metrics.resource().end());
  EXPECT_EQ(resource["service.name"], "metrics-test");
  EXPECT_EQ(resource["service.version"], "1.2.3");
  EXPECT_EQ(resource["env"], "ci");
  EXPECT_FALSE(resource["os"].empty());
  // The system's name is free text on many machines, so it has to be in a form that passes as a
  // tag value.
  EXPECT_TRUE(validate_tag_component(resource["os"], kTagValueLabel));
  // Asked with contains, because operator[] would insert the key.
  EXPECT_FALSE(resource.contains("host.name"));
  EXPECT_TRUE(metrics_client_shutdown(metrics));
}

// The slot belongs to the process, so the test first disables it to start from a known state,
// whatever ran before.
TEST_F(MetricsClientTest, TheSlotFollowsInstallationDisablingAndShutdown) {
  disable_global_metrics();
  const auto first = install_global_metrics(client(to_collector()));
  EXPECT_EQ(metrics_slot_state(), MetricsSlotState::Installed);
  ASSERT_TRUE(global_metrics_client());
  EXPECT_TRUE(global_metrics_client()->linked());

  // A second installation moves what the first handle records into.
  const auto second = install_global_metrics(client(to_collector()));
  ASSERT_TRUE(metrics_counter_add(first, "moved", 1, {}));
  EXPECT_EQ(snapshot(second)->resource_metrics(0).scope_metrics(0).metrics(0).name(), "moved");
  // Both handles are linked to the slot, so they lead to the same reader.
  EXPECT_EQ(first.runtime_snapshot_reader(), second.runtime_snapshot_reader());

  // Shutting down a client that is not installed leaves the slot alone.
  const auto other = client(to_collector());
  EXPECT_TRUE(metrics_client_shutdown(other));
  EXPECT_TRUE(metrics_slot_holds(second));
  EXPECT_TRUE(metrics_client_shutdown(second));
  // Shutting down the installed client empties the slot and sets it to buffering, not to disabled.
  EXPECT_EQ(metrics_slot_state(), MetricsSlotState::Buffering);
  EXPECT_FALSE(metrics_client_shutdown(second)) << "a provider shuts down once";
  // Through the slot, first leads to the second client, which is shut down by now. Its own
  // provider is reached through own_state() and was never shut down, so this succeeds.
  EXPECT_TRUE(metrics_client_shutdown(MetricsClient(first.own_state())));
}

}  // namespace
}  // namespace tarvo::otel

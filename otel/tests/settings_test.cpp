// The settings' exporter selections: what Statsig stands for, copies that
// are equal and independent, and the metric names dropped in Statsig mode.

#include "otel/settings.hpp"

#include <gtest/gtest.h>

namespace tarvo::otel {
namespace {

// Checks what each exporter selection resolves to and which metric names it drops. The metrics
// service is process-wide, so a test that needs one holds this scope object: its destructor unsets
// the service even when an ASSERT leaves the test early.
class MetricsServiceScope {
 public:
  explicit MetricsServiceScope(std::optional<MetricsService> service) {
    set_metrics_service_for_testing(std::move(service));
  }
  ~MetricsServiceScope() { set_metrics_service_for_testing(std::nullopt); }
};

TEST(ResolveExporter, StatsigIsTheMetricsServiceOverJsonForEverySignal) {
  MetricsServiceScope service(MetricsService{"metrics.example.test", "client-key-of-fifty-characters"});
  OtelSettings settings;
  settings.exporter = OtelExporterStatsig{};
  settings.trace_exporter = OtelExporterStatsig{};
  settings.metrics_exporter = OtelExporterStatsig{};
  // All three signals get the same endpoint, so logs and traces under Statsig also point at the
  // metrics path.
  for (const OtelExporter* selection : {&settings.exporter, &settings.trace_exporter, &settings.metrics_exporter}) {
    const OtelExporter resolved = resolve_exporter(*selection);
    const auto* http = std::get_if<OtlpHttp>(&resolved);
    ASSERT_NE(http, nullptr);
    EXPECT_EQ(http->endpoint, "https://metrics.example.test/otlp/v1/metrics");
    EXPECT_EQ(http->headers, (HeaderSettings{{"statsig-api-key", "client-key-of-fifty-characters"}}));
    EXPECT_EQ(http->protocol, OtelHttpProtocol::Json);
    EXPECT_FALSE(http->tls);
  }
}

TEST(ResolveExporter, StatsigWithoutADeploymentSendsNothing) {
  // An empty host and key stand for no deployment, and the selection then resolves to none rather
  // than to a broken URL.
  MetricsServiceScope service(MetricsService{"", ""});
  EXPECT_TRUE(std::holds_alternative<OtelExporterNone>(resolve_exporter(OtelExporterStatsig{})));
}

TEST(ResolveExporter, OtherSelectionsComeBackAsEqualIndependentCopies) {
  const OtelExporter grpc = OtlpGrpc{"https://collector.test:4317", {{"a", "1"}}, OtelTlsConfig{"/ca.pem", {}, {}}};
  const OtelExporter http = OtlpHttp{"https://collector.test/v1/traces", {{"b", "2"}}, OtelHttpProtocol::Binary, {}};
  for (const OtelExporter& selection : {grpc, http}) {
    OtelExporter copy = resolve_exporter(selection);
    EXPECT_EQ(copy, selection);
    std::visit(
        [](auto& resolved) {
          // The check is made at compile time for each alternative, so the lambda also compiles
          // for selections without headers and leaves those unchanged.
          if constexpr (requires { resolved.headers; }) resolved.headers["changed"] = "yes";
        },
        copy);
    // Only the copy was changed; had it shared its headers with the selection, the two would still
    // be equal.
    EXPECT_NE(copy, selection);
  }
  EXPECT_TRUE(std::holds_alternative<OtelExporterNone>(resolve_exporter(OtelExporterNone{})));
}

TEST(ExcludedMetricNames, OnlyTheStatsigSelectionDropsNames) {
  const auto& dropped = excluded_metric_names(OtelExporterStatsig{});
  // The size and both ends are pinned, so adding, removing or reordering names at either end has
  // to be repeated here.
  ASSERT_EQ(dropped.size(), 11u);
  EXPECT_EQ(dropped.front(), "parvi.api_request");
  EXPECT_EQ(dropped.back(), "parvi.turn.token_usage");
  EXPECT_TRUE(excluded_metric_names(OtlpHttp{}).empty());
  EXPECT_TRUE(excluded_metric_names(OtelExporterNone{}).empty());
}

}  // namespace
}  // namespace tarvo::otel

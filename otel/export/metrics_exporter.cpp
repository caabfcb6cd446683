#include "otel/export/metrics_exporter.hpp"

#include "common/logging/logging.hpp"
#include "otel/transport/otlp_timeout.hpp"

#include <fmt/format.h>

namespace tarvo::otel {
namespace {

auto log() { return common::logger("tarvo::otel::metrics"); }

MetricsError invalid_config(const http_client::IoError& error) {
  return MetricsError(MetricsError::Kind::InvalidConfig, error.message());
}

}  // namespace

tl::expected<MetricsExporter, MetricsError> build_metrics_exporter(const OtelExporter& selection,
                                                                   Temporality temporality,
                                                                   const http_client::HttpClientFactory& factory) {
  const OtelExporter resolved = resolve_exporter(selection);
  if (const auto* grpc = std::get_if<OtlpGrpc>(&resolved)) {
    log()->debug("Using OTLP Grpc exporter for metrics: {}", grpc->endpoint);
    auto exporter = build_grpc_exporter(Signal::Metrics, *grpc);
    if (!exporter) return tl::unexpected(invalid_config(exporter.error()));
    return MetricsExporter{PolicyCheckedExporter(factory.network_policy, std::move(*exporter)), temporality};
  }
  if (const auto* http = std::get_if<OtlpHttp>(&resolved)) {
    log()->debug("Using OTLP Http exporter for metrics: {}", http->endpoint);
    auto transport = choose_http_transport(factory, http->tls, kOtlpMetricsTimeoutVariable);
    if (!transport) return tl::unexpected(invalid_config(transport.error()));
    auto exporter = std::make_shared<OtlpHttpExporter>(Signal::Metrics, http->endpoint, http->protocol, http->headers,
                                                       std::move(*transport));
    return MetricsExporter{PolicyCheckedExporter(factory.network_policy, std::move(exporter)), temporality};
  }
  return tl::unexpected(MetricsError(MetricsError::Kind::ExporterDisabled));
}

}  // namespace tarvo::otel

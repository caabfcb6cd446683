/*
 * Turns the Statsig selection into a concrete OTLP/HTTP exporter and tells which metric names are
 * dropped for it. resolve_exporter asks metrics_service for host and key, which come from the
 * build unless a test has replaced them; that replacement is shared by all threads under a mutex.
 */
#include "otel/settings.hpp"

#include <cstdlib>
#include <mutex>

namespace tarvo::otel {
namespace {

std::mutex service_mutex;
// The outer optional says whether a replacement is set, the inner one is the value it puts in
// place.
std::optional<std::optional<MetricsService>> test_service;

const std::vector<std::string_view> kStatsigExcludedNames = {
    "parvi.api_request",
    "parvi.api_request.duration_ms",
    "parvi.conversation.turn.count",
    "exec_server_client_requests_total",
    "parvi.responses_api_engine_iapi_ttft.duration_ms",
    "parvi.responses_api_engine_service_tbt.duration_ms",
    "parvi.responses_api_engine_service_ttft.duration_ms",
    "parvi.tool.call",
    "parvi.tool.call.duration_ms",
    "parvi.turn.cost_microusd",
    "parvi.turn.token_usage",
};
// A named empty list, because excluded_metric_names returns a reference that must outlive the
// call.
const std::vector<std::string_view> kNoExcludedNames;

}  // namespace

std::optional<MetricsService> metrics_service() {
  std::optional<MetricsService> service = MetricsService{TARVO_METRICS_SERVICE_HOST, TARVO_METRICS_SERVICE_KEY};
#ifdef TARVO_METRICS_SERVICE_FROM_ENVIRONMENT
  // Test builds only: programs started by the tests meet the stand-in here.
  const char* host = std::getenv("TARVO_TEST_METRICS_SERVICE_HOST");
  const char* key = std::getenv("TARVO_TEST_METRICS_SERVICE_KEY");
  if (host != nullptr && key != nullptr) service = MetricsService{host, key};
#endif
  {
    // Applied last, so a replacement set by a test wins over every earlier source.
    std::lock_guard lock(service_mutex);
    if (test_service) service = *test_service;
  }
  // A service with only a host or only a key counts as none.
  if (!service || service->host.empty() || service->key.empty()) return std::nullopt;
  return service;
}

void set_metrics_service_for_testing(std::optional<MetricsService> service) {
  std::lock_guard lock(service_mutex);
  if (service) {
    test_service.emplace(std::move(service));
  } else {
    test_service.reset();
  }
}

OtelExporter resolve_exporter(const OtelExporter& exporter) {
  if (!std::holds_alternative<OtelExporterStatsig>(exporter)) return exporter;
  auto service = metrics_service();
  // Without a service the selection becomes None, which callers treat as a signal that is switched
  // off.
  if (!service) return OtelExporterNone{};
  OtlpHttp resolved;
  resolved.endpoint = "https://" + service->host + std::string(kMetricsServicePath);
  resolved.headers.emplace(kMetricsServiceKeyHeader, service->key);
  resolved.protocol = OtelHttpProtocol::Json;
  return resolved;
}

const std::vector<std::string_view>& excluded_metric_names(const OtelExporter& metrics_exporter) {
  return std::holds_alternative<OtelExporterStatsig>(metrics_exporter) ? kStatsigExcludedNames : kNoExcludedNames;
}

}  // namespace tarvo::otel

#pragma once

// The telemetry settings record a shell program fills in (it is never read
// from a file), the exporter selection of each signal with its TLS files,
// and the metrics service that the Statsig selection stands for.

#include "http-client/client/client_builder.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace tarvo::otel {

struct OtelTlsConfig {
  std::optional<std::filesystem::path> ca_certificate;
  std::optional<std::filesystem::path> client_certificate;
  std::optional<std::filesystem::path> client_private_key;
  friend bool operator==(const OtelTlsConfig&, const OtelTlsConfig&) = default;
};

enum class OtelHttpProtocol { Binary, Json };

using HeaderSettings = std::unordered_map<std::string, std::string>;

struct OtelExporterNone {
  friend bool operator==(const OtelExporterNone&, const OtelExporterNone&) = default;
};
struct OtelExporterStatsig {
  friend bool operator==(const OtelExporterStatsig&, const OtelExporterStatsig&) = default;
};
struct OtlpGrpc {
  std::string endpoint;
  HeaderSettings headers;
  std::optional<OtelTlsConfig> tls;
  friend bool operator==(const OtlpGrpc&, const OtlpGrpc&) = default;
};
struct OtlpHttp {
  std::string endpoint;
  HeaderSettings headers;
  OtelHttpProtocol protocol = OtelHttpProtocol::Binary;
  std::optional<OtelTlsConfig> tls;
  friend bool operator==(const OtlpHttp&, const OtlpHttp&) = default;
};
using OtelExporter = std::variant<OtelExporterNone, OtelExporterStatsig, OtlpGrpc, OtlpHttp>;

struct OtelSettings {
  http_client::HttpClientFactory http_client_factory;
  std::string environment;
  std::string service_name;
  std::string service_version;
  std::string parvi_home;
  OtelExporter exporter;
  OtelExporter trace_exporter;
  OtelExporter metrics_exporter;
  std::unordered_map<std::string, std::string> span_attributes;
  std::map<std::string, std::map<std::string, std::string>> tracestate;
  bool runtime_metrics = false;
};

// The header that carries the metrics service's client key; its value is a
// secret and is never logged.
inline constexpr std::string_view kMetricsServiceKeyHeader = "statsig-api-key";
inline constexpr std::string_view kMetricsServicePath = "/otlp/v1/metrics";

struct MetricsService {
  std::string host;
  std::string key;
};

// The deployment's metrics service, from the build; none when the build
// was given no host or no key.
std::optional<MetricsService> metrics_service();
// Tests only: replaces the build's values until called with none.
void set_metrics_service_for_testing(std::optional<MetricsService> service);

// A deep copy; Statsig becomes the metrics service's OTLP/HTTP selection
// (JSON bodies, the key header), or None without a metrics service.
OtelExporter resolve_exporter(const OtelExporter& exporter);

// The metric names the metrics client drops for `metrics_exporter`.
const std::vector<std::string_view>& excluded_metric_names(const OtelExporter& metrics_exporter);

}  // namespace tarvo::otel

#include "otel/export/export_result.hpp"

#include "otel/transport/otlp_timeout.hpp"

#include <fmt/format.h>

namespace tarvo::otel {

std::string_view grpc_export_method(Signal signal) {
  switch (signal) {
    case Signal::Traces: return "/opentelemetry.proto.collector.trace.v1.TraceService/Export";
    case Signal::Logs: return "/opentelemetry.proto.collector.logs.v1.LogsService/Export";
    case Signal::Metrics: return "/opentelemetry.proto.collector.metrics.v1.MetricsService/Export";
  }
  return {};
}

std::string_view timeout_variable(Signal signal) {
  switch (signal) {
    case Signal::Traces: return kOtlpTracesTimeoutVariable;
    case Signal::Logs: return kOtlpLogsTimeoutVariable;
    case Signal::Metrics: return kOtlpMetricsTimeoutVariable;
  }
  return kOtlpTimeoutVariable;
}

std::string http_status_failure(Signal signal, std::string_view url, long status, std::string_view body) {
  switch (signal) {
    case Signal::Traces:
      return fmt::format("OpenTelemetry trace export failed. Url: {}, Status Code: {}, Response: {}", url, status,
                         debug_bytes(body));
    case Signal::Logs:
      return fmt::format("OpenTelemetry logs export failed. Url: {}, Status Code: {}, Response: {}", url, status,
                         debug_bytes(body));
    case Signal::Metrics:
      return fmt::format("OpenTelemetry metrics export failed. Status Code: {}, Response: {}", status,
                         debug_bytes(body));
  }
  return {};
}

std::string debug_bytes(std::string_view bytes) {
  std::string out = "\"";
  for (unsigned char c : bytes) {
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (c >= 0x20 && c < 0x7f) {
          out.push_back(static_cast<char>(c));
        } else {
          out += fmt::format("\\x{:02x}", c);
        }
    }
  }
  out += "\"";
  return out;
}

}  // namespace tarvo::otel

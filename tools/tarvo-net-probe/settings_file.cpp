/*
 * Turns one member of a parsed settings object into the exporter variant that the telemetry code
 * takes. exporter_from tries OTLP over HTTP first, then gRPC, then statsig, and falls back to
 * none; both OTLP branches read their certificates through tls_from. A missing endpoint or a value
 * of the wrong type surfaces as a JSON exception, which nothing here catches.
 */
#include "tools/tarvo-net-probe/settings_file.hpp"

namespace tarvo::net_probe {
namespace {

using namespace tarvo::otel;

std::optional<OtelTlsConfig> tls_from(const nlohmann::json& selection) {
  if (!selection.contains("tls")) return std::nullopt;
  const auto& tls = selection.at("tls");
  OtelTlsConfig config;
  if (tls.contains("ca_certificate")) config.ca_certificate = tls.at("ca_certificate").get<std::string>();
  if (tls.contains("client_certificate")) config.client_certificate = tls.at("client_certificate").get<std::string>();
  if (tls.contains("client_private_key")) config.client_private_key = tls.at("client_private_key").get<std::string>();
  return config;
}

}  // namespace

OtelExporter exporter_from(const nlohmann::json& settings, std::string_view member) {
  // value() returns a temporary, and binding it to a const reference keeps it alive until the
  // function returns, so the references taken into it below stay valid.
  const auto& exporter = settings.value(std::string(member), nlohmann::json::object());
  if (exporter.contains("otlp_http")) {
    const auto& http = exporter.at("otlp_http");
    OtlpHttp selection;
    selection.endpoint = http.at("endpoint").get<std::string>();
    // The match is exact: "JSON" or a misspelling selects binary without an error.
    selection.protocol = http.value("protocol", "binary") == "json" ? OtelHttpProtocol::Json : OtelHttpProtocol::Binary;
    selection.headers = http.value("headers", HeaderSettings{});
    selection.tls = tls_from(http);
    return selection;
  }
  if (exporter.contains("otlp_grpc")) {
    const auto& grpc = exporter.at("otlp_grpc");
    OtlpGrpc selection;
    selection.endpoint = grpc.at("endpoint").get<std::string>();
    selection.headers = grpc.value("headers", HeaderSettings{});
    selection.tls = tls_from(grpc);
    return selection;
  }
  if (exporter.contains("statsig")) return OtelExporterStatsig{};
  return OtelExporterNone{};
}

}  // namespace tarvo::net_probe

#pragma once

// Exporter selections as the probe's settings files write them:
// {"otlp_http": {"endpoint", "protocol": "json"|"binary", "headers", "tls"}},
// {"otlp_grpc": {"endpoint", "headers", "tls"}} or {"statsig": {}}; absent
// is none. "tls" holds "ca_certificate", "client_certificate",
// "client_private_key".

#include "otel/settings.hpp"

#include <nlohmann/json.hpp>

#include <string_view>

namespace tarvo::net_probe {

otel::OtelExporter exporter_from(const nlohmann::json& settings, std::string_view member);

}  // namespace tarvo::net_probe

#pragma once

// `tarvo-net-probe span`: builds a tracer provider from a settings file,
// runs `inside` within one span, exports that span and prints one JSON
// line: the span's ids, what `inside` returned, and the export's outcome.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>

namespace tarvo::net_probe {

// The settings file: {"trace_exporter": {"otlp_http": {"endpoint", "protocol": "json"|"binary",
// "headers", "tls"}} or {"otlp_grpc": {"endpoint", "headers", "tls"}}, "span_attributes",
// "tracestate", "service_name"}; "tls" holds "ca_certificate", "client_certificate",
// "client_private_key".
int run_span(const std::filesystem::path& settings_file, const std::function<nlohmann::json()>& inside);

}  // namespace tarvo::net_probe

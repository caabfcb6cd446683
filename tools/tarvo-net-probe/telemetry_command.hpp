#pragma once

// `tarvo-net-probe telemetry`: a program's one-counter telemetry as the
// setup helper runs it (set-up from a settings file, one increment,
// shutdown, release), printed as one JSON line: "result" "ok" or "error"
// with its text, and "elapsed_ms" since the probe started.

#include "otel/metrics/names.hpp"

#include <chrono>
#include <filesystem>
#include <string>

namespace tarvo::net_probe {

// The settings file: "environment", "service_name", "service_version",
// "exporter", "trace_exporter", "metrics_exporter" (selections as
// settings_file.hpp reads them), "span_attributes", "tracestate",
// "metrics_service" {"host", "key"} in place of the build's, and "warning":
// a line logged at warning level once the telemetry is set up.
int run_telemetry(const std::filesystem::path& settings_file, const std::string& counter, const otel::MetricTags& tags,
                  std::chrono::steady_clock::time_point started);

}  // namespace tarvo::net_probe

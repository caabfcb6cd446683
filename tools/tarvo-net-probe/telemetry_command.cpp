/*
 * Maps a settings file onto OtelSettings, sends one counter through send_one_counter and prints
 * the outcome as one JSON line. A metrics service named in the file is put in place before the
 * send. The return value is 0 only when the send succeeded, and the unreadable-file path prints
 * the same kind of line, with the elapsed time counted from the caller's starting point.
 */
#include "tools/tarvo-net-probe/telemetry_command.hpp"

#include "common/logging/logging.hpp"
#include "otel/provider/one_counter.hpp"
#include "tools/tarvo-net-probe/settings_file.hpp"

#include <nlohmann/json.hpp>

#include <fstream>
#include <iostream>

namespace tarvo::net_probe {

int run_telemetry(const std::filesystem::path& settings_file, const std::string& counter, const otel::MetricTags& tags,
                  std::chrono::steady_clock::time_point started) {
  // Reads the clock at each call, so the figure covers the work done up to the point where the
  // line is built. The cast drops fractions: 12.9 ms is printed as 12.
  const auto elapsed = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  };
  std::ifstream in(settings_file);
  const auto file = nlohmann::json::parse(in, nullptr, false);
  if (file.is_discarded() || !file.is_object()) {
    std::cout << nlohmann::json{{"result", "error"}, {"error", "cannot read the settings " + settings_file.string()},
                                {"elapsed_ms", elapsed()}}
                     .dump()
              << std::endl;
    return 1;
  }
  if (file.contains("metrics_service")) {
    const auto& service = file.at("metrics_service");
    otel::set_metrics_service_for_testing(
        otel::MetricsService{service.value("host", std::string()), service.value("key", std::string())});
  }
  otel::OtelSettings settings;
  settings.environment = file.value("environment", std::string());
  settings.service_name = file.value("service_name", std::string("tarvo-net-probe"));
  settings.service_version = file.value("service_version", std::string());
  settings.exporter = exporter_from(file, "exporter");
  settings.trace_exporter = exporter_from(file, "trace_exporter");
  settings.metrics_exporter = exporter_from(file, "metrics_exporter");
  settings.span_attributes = file.value("span_attributes", std::unordered_map<std::string, std::string>{});
  if (file.contains("tracestate")) file.at("tracestate").get_to(settings.tracestate);
  const std::string warning = file.value("warning", std::string());
  // The callback holds `warning` by reference, so the string has to outlive the send; an empty one
  // logs nothing.
  auto sent = otel::send_one_counter(settings, counter, tags, [&] {
    if (!warning.empty()) common::logger("tarvo::net_probe")->warn("{}", warning);
  });
  nlohmann::json line{{"result", sent ? "ok" : "error"}};
  if (!sent) line["error"] = sent.error().text;
  line["elapsed_ms"] = elapsed();
  std::cout << line.dump() << std::endl;
  return sent ? 0 : 1;
}

}  // namespace tarvo::net_probe

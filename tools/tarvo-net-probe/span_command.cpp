/*
 * Runs one span through the tracing path and reports the outcome as a single JSON line on standard
 * output. run_span reads the settings, builds the tracestate and the provider, and installs
 * propagation before it starts the span. The span is destroyed with its block, and only then is
 * the provider flushed and shut down. Failures before the span go through fail, which prints an
 * error object and yields 1.
 */
#include "tools/tarvo-net-probe/span_command.hpp"

#include "common/text/hex.hpp"
#include "otel/trace/tracer_provider.hpp"
#include "otel/trace/tracestate.hpp"
#include "tools/tarvo-net-probe/settings_file.hpp"

#include <fstream>
#include <iostream>

namespace tarvo::net_probe {
namespace {

using namespace tarvo::otel;

int fail(const std::string& text) {
  std::cout << nlohmann::json{{"error", text}}.dump() << std::endl;
  return 1;
}

}  // namespace

int run_span(const std::filesystem::path& settings_file, const std::function<nlohmann::json()>& inside) {
  std::ifstream in(settings_file);
  // With exceptions switched off, malformed text gives a discarded value; a file that cannot be
  // opened reads as empty input and ends the same way.
  const auto settings = nlohmann::json::parse(in, nullptr, false);
  if (settings.is_discarded() || !settings.is_object()) return fail("cannot read the settings " + settings_file.string());
  const std::string service = settings.value("service_name", "tarvo-net-probe");
  std::map<std::string, std::map<std::string, std::string>> configured;
  if (settings.contains("tracestate")) settings.at("tracestate").get_to(configured);
  auto tracestate = build_tracestate(configured);
  if (!tracestate) return fail(tracestate.error().message());
  auto built = build_tracer_provider({{"service.name", service}}, exporter_from(settings, "trace_exporter"),
                                     settings.value("span_attributes", std::unordered_map<std::string, std::string>{}),
                                     http_client::HttpClientFactory{}, service, *tracestate);
  if (!built) return fail(built.error().message());
  install_trace_context_propagation();
  nlohmann::json line;
  {
    Span span = built->provider->start_span("tarvo-net-probe span");
    line["trace_id"] = common::hex_encode(span.context().trace_id);
    line["span_id"] = common::hex_encode(span.context().span_id);
    // Declared after the span so that it is destroyed first: the context stops being current
    // before the span goes.
    ScopedSpanContext current(span.context());
    if (inside) line["inside"] = inside();
  }
  auto exported = built->provider->force_flush();
  line["export"] = exported ? nlohmann::json("ok") : nlohmann::json(exported.error().text);
  built->provider->shutdown();
  std::cout << line.dump() << std::endl;
  return exported ? 0 : 1;
}

}  // namespace tarvo::net_probe

#pragma once

// The running telemetry of a shell program, built from one settings record:
// the logs pipeline, the tracer provider with its tracer and the metrics
// client, each only when its signal has an exporter; the shutdown worker
// "parvi-otel-shutdown"; and the one shutdown of them all, whoever asks
// first, with every wait bounded.

#include "common/concurrency/channel.hpp"
#include "otel/logs/logger_provider.hpp"
#include "otel/metrics/client.hpp"
#include "otel/settings.hpp"
#include "otel/trace/tracer_provider.hpp"

#include <tl/expected.hpp>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace tarvo::otel {

inline constexpr std::string_view kShutdownThreadName = "parvi-otel-shutdown";
inline constexpr std::chrono::seconds kProviderShutdownTimeout{5};

struct OtelProviderError {
  enum class Kind { InvalidInput, BrokenPipe, Other };
  Kind kind = Kind::Other;
  std::string text;
  std::optional<MetricsError> metrics;  // when the metrics client could not be built

  const std::string& message() const { return text; }
};

// A tracer: spans of its provider under the service's scope name.
struct Tracer {
  std::shared_ptr<TracerProvider> provider;
  std::string scope_name;

  Span start_span(std::string name) const { return provider->start_span(std::move(name)); }
};

class OtelProviders;

struct ShutdownRequest {
  std::unique_ptr<OtelProviders> providers;
  common::Sender<std::monostate> done;
};

class OtelProviders {
 public:
  OtelProviders() = default;
  // Shuts down first (when nobody did), then lets go of the parts, the
  // shutdown worker's channel last.
  ~OtelProviders();
  OtelProviders(const OtelProviders&) = delete;
  OtelProviders& operator=(const OtelProviders&) = delete;

  std::optional<common::Sender<ShutdownRequest>> shutdown_requests;
  std::optional<Tracer> tracer;
  std::shared_ptr<LoggerProvider> logger_provider;
  std::shared_ptr<TracerProvider> tracer_provider;
  std::optional<MetricsClient> metrics;
  std::atomic<bool> shutdown_started{false};
};

// None when no signal has an exporter (the process-wide telemetry is then
// reset). Builds in this order: checks, metrics client, resources, logs,
// traces, the shutdown worker; then installs the results process-wide.
tl::expected<std::unique_ptr<OtelProviders>, OtelProviderError> build_otel_providers(const OtelSettings& settings);

// Tracer provider, metrics client, logger provider, each provider with a
// 5-second limit; only the first call on a record does anything, and no
// failure is reported.
void shutdown_otel_providers_once(OtelProviders& providers);

// The configured trace state, checked.
tl::expected<std::string, http_client::IoError> validate_tracestate(
    const std::map<std::string, std::map<std::string, std::string>>& members);

// Runs `work` on a thread of its own and waits for it at most `timeout`;
// past it the thread finishes by itself. False when it did not finish.
bool run_within(std::function<void()> work, std::chrono::milliseconds timeout);

}  // namespace tarvo::otel

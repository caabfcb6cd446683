#pragma once

// The time-out of the HTTP clients the telemetry builds itself: the
// signal's own OpenTelemetry variable, else the general one, else 10 s.
// Values are whole milliseconds; anything else is ignored without a word.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::otel {

inline constexpr std::string_view kOtlpTimeoutVariable = "OTEL_EXPORTER_OTLP_TIMEOUT";
inline constexpr std::string_view kOtlpLogsTimeoutVariable = "OTEL_EXPORTER_OTLP_LOGS_TIMEOUT";
inline constexpr std::string_view kOtlpTracesTimeoutVariable = "OTEL_EXPORTER_OTLP_TRACES_TIMEOUT";
inline constexpr std::string_view kOtlpMetricsTimeoutVariable = "OTEL_EXPORTER_OTLP_METRICS_TIMEOUT";
inline constexpr std::chrono::milliseconds kDefaultOtlpTimeout{10'000};

// A signed decimal (one optional sign, digits only), not negative.
std::optional<std::chrono::milliseconds> parse_otlp_timeout(std::string_view text);
std::optional<std::chrono::milliseconds> read_otlp_timeout_env(std::string_view variable);
std::chrono::milliseconds resolve_otlp_timeout(std::string_view signal_variable);

// A size or a delay of the batch processors from `variable`, in the same
// form; `fallback` when it is unset or unusable.
std::size_t otlp_size_env(const char* variable, std::size_t fallback);
std::chrono::milliseconds otlp_millis_env(const char* variable, std::chrono::milliseconds fallback);

// The settings both batch processors share, over the defaults `config`
// holds, from the variables of one prefix ("OTEL_BSP_", "OTEL_BLRP_"):
// MAX_QUEUE_SIZE (0 keeps the default), SCHEDULE_DELAY,
// MAX_EXPORT_BATCH_SIZE (at least 1, never above the queue size) and
// EXPORT_TIMEOUT.
template <class BatchSettings>
void read_batch_env(std::string_view prefix, BatchSettings& config) {
  const auto variable = [prefix](std::string_view name) { return std::string(prefix).append(name); };
  const std::size_t queue = otlp_size_env(variable("MAX_QUEUE_SIZE").c_str(), config.max_queue_size);
  if (queue > 0) config.max_queue_size = queue;
  config.scheduled_delay = otlp_millis_env(variable("SCHEDULE_DELAY").c_str(), config.scheduled_delay);
  config.max_export_batch_size = std::min(
      otlp_size_env(variable("MAX_EXPORT_BATCH_SIZE").c_str(), config.max_export_batch_size), config.max_queue_size);
  if (config.max_export_batch_size == 0) config.max_export_batch_size = 1;
  config.export_timeout = otlp_millis_env(variable("EXPORT_TIMEOUT").c_str(), config.export_timeout);
}

}  // namespace tarvo::otel

#pragma once

// The time-out of the HTTP clients the telemetry builds itself: the
// signal's own OpenTelemetry variable, else the general one, else 10 s.
// Values are whole milliseconds; anything else is ignored without a word.

#include <chrono>
#include <cstddef>
#include <optional>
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

}  // namespace tarvo::otel

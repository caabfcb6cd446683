/*
 * Reads time-outs, delays and sizes from environment variables through one strict parser,
 * parse_otlp_timeout. A value it rejects counts as unset, so each reader moves on to its next
 * source or its fallback.
 */
#include "otel/transport/otlp_timeout.hpp"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace tarvo::otel {

// "+1500" gives 1500 ms and "-0" gives 0; "-5", "1.5", "10s", " 10" and a lone "+" give nothing.
std::optional<std::chrono::milliseconds> parse_otlp_timeout(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    // std::from_chars takes no sign for an unsigned number, so it is removed first; a second sign
    // then fails.
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::uint64_t magnitude = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // The range of a signed 64-bit number: one more on the negative side.
  constexpr std::uint64_t kMax = static_cast<std::uint64_t>(INT64_MAX);
  if (magnitude > kMax + (negative ? 1 : 0)) return std::nullopt;
  if (negative && magnitude != 0) return std::nullopt;
  return std::chrono::milliseconds(static_cast<std::int64_t>(magnitude));
}

std::optional<std::chrono::milliseconds> read_otlp_timeout_env(std::string_view variable) {
  const char* value = std::getenv(std::string(variable).c_str());
  if (value == nullptr) return std::nullopt;
  return parse_otlp_timeout(value);
}

// With "abc" in the signal's variable and "3000" in the general one, the result is 3 s. A valid 0
// is a value and ends the search.
std::chrono::milliseconds resolve_otlp_timeout(std::string_view signal_variable) {
  if (auto own = read_otlp_timeout_env(signal_variable)) return *own;
  if (auto general = read_otlp_timeout_env(kOtlpTimeoutVariable)) return *general;
  return kDefaultOtlpTimeout;
}

std::size_t otlp_size_env(const char* variable, std::size_t fallback) {
  const char* value = std::getenv(variable);
  if (value == nullptr) return fallback;
  auto parsed = parse_otlp_timeout(value);
  // The millisecond count is used as a plain number here.
  return parsed ? static_cast<std::size_t>(parsed->count()) : fallback;
}

std::chrono::milliseconds otlp_millis_env(const char* variable, std::chrono::milliseconds fallback) {
  const char* value = std::getenv(variable);
  if (value == nullptr) return fallback;
  return parse_otlp_timeout(value).value_or(fallback);
}

}  // namespace tarvo::otel

/*
 * Reads single values out of a request's JSON parameters and turns each into a typed value or a
 * refusal text. The readers share one lookup that treats a non-object like a missing key, so
 * callers need no shape check of their own. Ranges are tested before each narrowing cast, so an
 * oversized number is refused, not wrapped.
 */
#include "cua/service/dispatch/params.hpp"

#include <cfenv>
#include <cmath>

namespace tarvo::cua::service {
namespace {

// The pointer refers into params and is valid only as long as they are. A key holding JSON null
// yields a non-null pointer, so it counts as present.
const nlohmann::json* member(const nlohmann::json& params, std::string_view name) {
  if (!params.is_object()) return nullptr;
  const auto found = params.find(name);
  return found == params.end() ? nullptr : &*found;
}

tl::unexpected<std::string> refuse(std::string_view name, std::string_view what) {
  return tl::unexpected(std::string(name) + std::string(what));
}

constexpr std::string_view kDurationNotNumber = "duration must be a finite nonnegative number";
constexpr std::string_view kDurationNotRepresentable = "duration must be a finite nonnegative representable number";

// 2^64 seconds, the first span that whole seconds cannot hold.
constexpr double kSecondsLimit = 18446744073709551616.0;

}  // namespace

tl::expected<std::string, std::string> read_string_param(const nlohmann::json& params, std::string_view name) {
  const auto* value = member(params, name);
  if (value == nullptr || !value->is_string()) return refuse(name, " must be a string");
  return value->get<std::string>();
}

tl::expected<std::uint32_t, std::string> read_u32_param(const nlohmann::json& params, std::string_view name) {
  const auto* value = member(params, name);
  const auto number = value == nullptr ? std::nullopt : non_negative_integer(*value);
  // Compared before the cast: 4294967296 would otherwise become 0.
  if (!number || *number > UINT32_MAX) return refuse(name, " must be a u32");
  return static_cast<std::uint32_t>(*number);
}

tl::expected<std::int32_t, std::string> read_coordinate_param(const nlohmann::json& params, std::string_view name) {
  const auto* value = member(params, name);
  if (value == nullptr || !value->is_number()) return refuse(name, " must be a finite numeric coordinate");
  const double number = value->get<double>();
  // Both bounds are whole numbers, so rounding a value inside them cannot leave the range.
  // 2147483647.4 is refused even though it would round to a valid coordinate.
  if (!std::isfinite(number) || number > 2147483647.0 || number < -2147483648.0) {
    return refuse(name, " is outside the native coordinate range");
  }
  return static_cast<std::int32_t>(std::round(number));
}

// An empty optional means neither key was given, which differs from an explicit duration of zero.
// A null under either key is refused as not a number.
tl::expected<std::optional<HoldDuration>, std::string> read_hold_duration(const nlohmann::json& params) {
  double seconds = 0;
  if (const auto* duration = member(params, "duration")) {
    if (member(params, "durationMs") != nullptr) {
      return tl::unexpected(std::string("specify duration seconds or durationMs, not both"));
    }
    if (!duration->is_number()) return tl::unexpected(std::string(kDurationNotNumber));
    seconds = duration->get<double>();
  } else if (const auto* millis = member(params, "durationMs")) {
    if (!millis->is_number()) return tl::unexpected(std::string(kDurationNotNumber));
    seconds = millis->get<double>() * 0.001;
  } else {
    return std::optional<HoldDuration>();
  }
  if (!std::isfinite(seconds) || seconds < 0 || seconds >= kSecondsLimit) {
    return tl::unexpected(std::string(kDurationNotRepresentable));
  }
  // Exactly 10 seconds is accepted.
  if (seconds > static_cast<double>(kMostHoldSeconds)) {
    return tl::unexpected("duration must be at most " + std::to_string(kMostHoldSeconds) + " seconds (" +
                          std::to_string(kMostHoldSeconds * 1000) + " ms)");
  }
  // Whole seconds first, then the fraction in nanoseconds, rounded to even
  // as the nearest-nanosecond rule asks.
  double whole = std::floor(seconds);
  // nearbyint follows the thread's current rounding mode, so the mode is set for this one call and
  // then restored for the rest of the program.
  const int mode = std::fegetround();
  std::fesetround(FE_TONEAREST);
  double nanos = std::nearbyint((seconds - whole) * 1e9);
  std::fesetround(mode);
  // Rounding can fill a whole second: 1.9999999999 gives 999999999.9 nanoseconds, which rounds to
  // 1e9 and is carried to 2 seconds and 0 nanoseconds. This keeps the nanoseconds below one
  // billion.
  if (nanos >= 1e9) {
    nanos -= 1e9;
    whole += 1;
    if (whole >= kSecondsLimit) return tl::unexpected(std::string(kDurationNotRepresentable));
  }
  return HoldDuration{static_cast<std::uint64_t>(whole), static_cast<std::uint32_t>(nanos)};
}

}  // namespace tarvo::cua::service

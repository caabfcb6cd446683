#pragma once

// The fixed readers of method parameters. Each names the key it read in its
// refusal ("elementIndex must be a u32"); the kind of a JSON number counts,
// not only its value: 3.0 is not an unsigned integer.

#include "cua/protocol/request.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::cua::service {

tl::expected<std::string, std::string> read_string_param(const nlohmann::json& params, std::string_view name);
tl::expected<std::uint32_t, std::string> read_u32_param(const nlohmann::json& params, std::string_view name);
// Any finite number within the signed 32-bit range (checked before
// rounding), rounded half away from zero.
tl::expected<std::int32_t, std::string> read_coordinate_param(const nlohmann::json& params, std::string_view name);

// How long a click or key press holds: `duration` in seconds or
// `durationMs`, never both; rounded to the nearest nanosecond, ties to even;
// at most kMostHoldSeconds, as long as a person holds a key or button.
struct HoldDuration {
  std::uint64_t seconds = 0;
  std::uint32_t nanoseconds = 0;

  bool operator==(const HoldDuration&) const = default;
};
inline constexpr std::uint64_t kMostHoldSeconds = 10;
tl::expected<std::optional<HoldDuration>, std::string> read_hold_duration(const nlohmann::json& params);

}  // namespace tarvo::cua::service

#pragma once

// One application of the computer-use catalogue and its JSON form, the
// element of "listApps" and the answer of "resolveApp".

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::cua {

// How much an application is trusted under computer use; only kForbidden is
// refused, the others are shown to the user when approval is asked. The
// service writes the names and the desktop program reads them back.
enum class AppRisk { kNormal, kElevated, kForbidden };
inline constexpr std::array<std::string_view, 3> kAppRiskNames{"normal", "elevated", "forbidden"};

struct AppRecord {
  std::string id{};
  std::string display_name{};
  std::optional<std::string> path{};
  bool is_running = false;
  std::optional<std::int64_t> last_used_date{};
  std::optional<std::uint64_t> use_count{};
  std::optional<std::uint32_t> pid{};
  AppRisk risk = AppRisk::kNormal;
  std::optional<std::string> warning{};
  bool allow_persistent_approval = true;

  bool operator==(const AppRecord&) const = default;
};

std::string_view app_risk_name(AppRisk risk);

// All ten keys, absent values as null; the pid as a signed 32-bit value.
nlohmann::json write_app_record(const AppRecord& record);

// The key of an application's per-connection state and the text its
// approval digest hashes: the id with ASCII letters lowered, "|", and the
// path canonicalised afresh (as stored when that fails; empty without one).
std::string app_identity_key(const AppRecord& record);

}  // namespace tarvo::cua

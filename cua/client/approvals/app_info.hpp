#pragma once

// An application as the computer-use service reports it for resolveApp,
// read from the service's reply (an object, or an array of the ten values in
// member order) and written back for the cell with absent values as null.

#include "common/json/json_errors.hpp"
#include "cua/protocol/app_record.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::cua_client {

using cua::app_risk_name;
using cua::AppRisk;
using cua::kAppRiskNames;

struct AppInfo {
  std::string id{};
  std::string display_name{};
  std::optional<std::string> path{};
  bool is_running = false;
  std::optional<std::int64_t> last_used_date{};
  std::optional<std::uint64_t> use_count{};
  std::optional<std::int32_t> pid{};
  AppRisk risk = AppRisk::kNormal;
  std::optional<std::string> warning{};
  bool allow_persistent_approval = false;

  bool operator==(const AppInfo&) const = default;
};

// A string, or an object whose only member is named by the risk and holds
// null; the reader's texts otherwise ("unknown variant `x`, expected one of
// ...", "invalid value: map, expected map with a single key", ...).
tl::expected<AppRisk, common::JsonError> deserialize_app_risk(const nlohmann::json& value);

// Unknown members are ignored; a missing required member, a wrong type or an
// array of another length fails with the reader's text ("missing field
// `risk`", "invalid length 9, expected struct AppInfo with 10 elements").
tl::expected<AppInfo, common::JsonError> read_app_info(const nlohmann::json& value);

// All ten members, absent optional ones as null.
nlohmann::json app_info_to_json(const AppInfo& app);

}  // namespace tarvo::cua_client

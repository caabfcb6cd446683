/*
 * Turns an application record into its JSON form and into the key that identifies the application.
 */
#include "cua/protocol/app_record.hpp"

#include "common/text/ascii.hpp"

#include <filesystem>
#include <system_error>

namespace tarvo::cua {
namespace {

template <class T>
nlohmann::json optional_json(const std::optional<T>& value) {
  // Both branches are spelled as json to give the conditional one type.
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace

// The enum value is the array index, so kElevated (1) gives "elevated"; both lists must keep the
// same order.
std::string_view app_risk_name(AppRisk risk) { return kAppRiskNames[static_cast<std::size_t>(risk)]; }

nlohmann::json write_app_record(const AppRecord& record) {
  // A pid above 2147483647 comes out negative: 4294967295 is written as -1.
  return {{"id", record.id},
          {"display_name", record.display_name},
          {"path", optional_json(record.path)},
          {"is_running", record.is_running},
          {"last_used_date", optional_json(record.last_used_date)},
          {"use_count", optional_json(record.use_count)},
          {"pid", record.pid ? nlohmann::json(static_cast<std::int32_t>(*record.pid)) : nlohmann::json(nullptr)},
          {"risk", app_risk_name(record.risk)},
          {"warning", optional_json(record.warning)},
          {"allow_persistent_approval", record.allow_persistent_approval}};
}

std::string app_identity_key(const AppRecord& record) {
  std::string key = common::ascii_lower(record.id) + "|";
  if (record.path) {
    std::error_code error;
    // The error_code overload reports a missing file without throwing. Without a path, the id
    // "Org.App" gives "org.app|".
    const auto canonical = std::filesystem::canonical(*record.path, error);
    key += error ? *record.path : canonical.string();
  }
  return key;
}

}  // namespace tarvo::cua

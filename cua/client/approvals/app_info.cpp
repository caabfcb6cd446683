/*
 * Converts an application between the service's JSON and AppInfo. For reading, a table of fields
 * drives the shared record reader, which calls back with a field's index and value, and a switch
 * stores the value in the matching member. The first value that cannot be read ends the whole
 * conversion with its error.
 */
#include "cua/client/approvals/app_info.hpp"

#include "common/json/json_record.hpp"
#include "common/try.hpp"

namespace tarvo::cua_client {
namespace {

using nlohmann::json;
using common::JsonError;

// An entry's position is the index that the switch in read_app_info receives, so adding or moving
// an entry means renumbering the cases there.
constexpr common::RecordField kAppInfoFields[] = {
    {"id"},
    {"display_name"},
    {.name = "path", .required = false},
    {"is_running"},
    {.name = "last_used_date", .required = false},
    {.name = "use_count", .required = false},
    {.name = "pid", .required = false},
    {"risk"},
    {.name = "warning", .required = false},
    {"allow_persistent_approval"},
};
constexpr common::RecordShape kAppInfoShape{.name = "AppInfo", .fields = kAppInfoFields};

// Null becomes an absent value and everything else goes to `read`, whose errors pass through
// unchanged.
template <class Read>
auto read_optional(const json& value, Read&& read)
    -> tl::expected<std::optional<typename std::invoke_result_t<Read&, const json&>::value_type>, JsonError> {
  if (value.is_null()) return std::nullopt;
  return TRY(read(value));
}

tl::expected<std::int32_t, JsonError> read_i32(const json& value) {
  const std::int64_t wide = TRY(common::read_i64(value));
  // Checked before the cast, which would otherwise wrap: 2147483648 is refused instead of becoming
  // -2147483648.
  if (wide < INT32_MIN || wide > INT32_MAX) {
    return tl::unexpected(common::invalid_value(common::describe_unexpected(value), "i32"));
  }
  return static_cast<std::int32_t>(wide);
}

}  // namespace

tl::expected<AppRisk, JsonError> deserialize_app_risk(const json& value) {
  // The position of the name in kAppRiskNames becomes the enum value, so the names must stand in
  // the order of the enumerators.
  return static_cast<AppRisk>(TRY(common::read_unit_variant(value, kAppRiskNames)));
}

tl::expected<AppInfo, JsonError> read_app_info(const json& value) {
  AppInfo app;
  TRY(common::read_record(value, kAppInfoShape, [&](std::size_t field, const json& v) -> tl::expected<void, JsonError> {
    switch (field) {
      case 0: app.id = TRY(common::read_string(v)); break;
      case 1: app.display_name = TRY(common::read_string(v)); break;
      case 2: app.path = TRY(read_optional(v, common::read_string)); break;
      case 3: app.is_running = TRY(common::read_bool(v)); break;
      case 4: app.last_used_date = TRY(read_optional(v, common::read_i64)); break;
      case 5: app.use_count = TRY(read_optional(v, common::read_u64)); break;
      case 6: app.pid = TRY(read_optional(v, read_i32)); break;
      case 7: app.risk = TRY(deserialize_app_risk(v)); break;
      case 8: app.warning = TRY(read_optional(v, common::read_string)); break;
      // Stands for index 9, the last entry of the table.
      default: app.allow_persistent_approval = TRY(common::read_bool(v)); break;
    }
    return {};
  }));
  return app;
}

json app_info_to_json(const AppInfo& app) {
  // Absent values are written as null, which read_optional turns back into absent ones.
  const auto or_null = [](const auto& value) { return value ? json(*value) : json(nullptr); };
  return json{{"allow_persistent_approval", app.allow_persistent_approval},
              {"display_name", app.display_name},
              {"id", app.id},
              {"is_running", app.is_running},
              {"last_used_date", or_null(app.last_used_date)},
              {"path", or_null(app.path)},
              {"pid", or_null(app.pid)},
              {"risk", app_risk_name(app.risk)},
              {"use_count", or_null(app.use_count)},
              {"warning", or_null(app.warning)}};
}

}  // namespace tarvo::cua_client

/*
 * Turns a JSON list into chart series, reading each item through one record shape that rejects
 * unknown fields. The shape's table gives each field an index, and the callback in `read_series`
 * uses that index to pick the member to fill.
 */
#include "documents/records/chart_series.hpp"

#include "common/json/json_record.hpp"
#include "common/try.hpp"

namespace tarvo::documents {
namespace {

// The order is a contract: `read_series` tests for 0 and 1 and treats the remaining index as the
// colour.
constexpr common::RecordField kFields[] = {
    {"name"}, {"values"}, {.name = "color", .required = false, .may_end_array = true}};
constexpr common::RecordShape kShape{
    .name = "ChartSeries", .fields = kFields, .unknown_fields = common::UnknownFields::kReject};

tl::expected<ChartSeries, common::JsonError> read_series(const nlohmann::json& value) {
  ChartSeries series;
  TRY(common::read_record(value, kShape,
                          [&series](std::size_t field, const nlohmann::json& member) -> tl::expected<void, common::JsonError> {
                            if (field == 0) series.name = TRY(common::read_string(member));
                            else if (field == 1) series.values = TRY(common::read_f64s(member));
                            else if (!member.is_null()) series.color = TRY(common::read_string(member));
                            return {};
                          }));
  return series;
}

}  // namespace

tl::expected<std::vector<ChartSeries>, common::JsonError> deserialize_chart_series(const nlohmann::json& value) {
  return common::read_list(value, read_series);
}

}  // namespace tarvo::documents

/*
 * Holds the parts of worksheet reading that do not depend on the cell type: the field tables, the
 * column widths and the charts. The header's template walks each sheet with the shape defined here
 * and calls back for widths and charts. Charts are read the same way, with a table of fields and a
 * switch on the field's index.
 */
#include "documents/records/worksheet_records.hpp"

namespace tarvo::documents {
namespace {

using common::JsonError;
using common::RecordField;

// Must keep the order of SheetField in the header, whose values index this table. The last two
// entries may be missing from the end of the array form, so two, three or four values are
// accepted.
constexpr RecordField kSheetFields[] = {
    {"name"},
    {"rows"},
    {.name = "column_widths", .required = false, .may_end_array = true},
    {.name = "charts", .required = false, .may_end_array = true},
};

// Each value is an index into kChartFields, so kAnchorRow is 6 because "anchor_row" is the seventh
// entry. Change both together.
enum ChartField : std::size_t {
  kKind, kTitle, kCategoriesColumn, kValuesColumns, kFirstRow, kLastRow, kAnchorRow, kAnchorColumn,
};
constexpr RecordField kChartFields[] = {{"kind"},      {"title"},    {"categories_column"}, {"values_columns"},
                                        {"first_row"}, {"last_row"}, {"anchor_row"},        {"anchor_column"}};
constexpr common::RecordShape kChartShape{
    .name = "SheetChart", .fields = kChartFields, .unknown_fields = common::UnknownFields::kReject};

tl::expected<void, JsonError> read_chart_field(SheetChart& chart, std::size_t field, const nlohmann::json& value) {
  switch (field) {
    case kKind: chart.kind = TRY(common::read_string(value)); break;
    case kTitle: chart.title = TRY(common::read_string(value)); break;
    case kCategoriesColumn: chart.categories_column = TRY(common::read_u16(value)); break;
    // Each element is read as a 16-bit number, so a single bad column fails the whole chart.
    case kValuesColumns: chart.values_columns = TRY(common::read_list(value, common::read_u16)); break;
    case kFirstRow: chart.first_row = TRY(common::read_u32(value)); break;
    case kLastRow: chart.last_row = TRY(common::read_u32(value)); break;
    case kAnchorRow: chart.anchor_row = TRY(common::read_u32(value)); break;
    // Takes kAnchorColumn, the one index left; a field added to the table without its own case
    // would land here.
    default: chart.anchor_column = TRY(common::read_u16(value)); break;
  }
  return {};
}

tl::expected<SheetChart, JsonError> read_chart(const nlohmann::json& value) {
  SheetChart chart;
  TRY(common::read_record(value, kChartShape, [&chart](std::size_t field, const nlohmann::json& member) {
    return read_chart_field(chart, field, member);
  }));
  return chart;
}

}  // namespace

namespace worksheet_records {

const common::RecordShape kSheetShape{
    .name = "SheetSpec", .fields = kSheetFields, .unknown_fields = common::UnknownFields::kReject};

// Null gives the same empty list that a sheet has when the member is left out, so callers need not
// tell the two apart.
tl::expected<std::vector<double>, JsonError> read_column_widths(const nlohmann::json& value) {
  if (value.is_null()) return std::vector<double>{};
  return common::read_f64s(value);
}

}  // namespace worksheet_records

tl::expected<std::vector<SheetChart>, JsonError> deserialize_sheet_charts(const nlohmann::json& value) {
  if (value.is_null()) return std::vector<SheetChart>{};
  return common::read_list(value, read_chart);
}

}  // namespace tarvo::documents

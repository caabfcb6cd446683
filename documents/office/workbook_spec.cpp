/*
 * Turns a parsed JSON value into the records of a workbook and stops at the first error.
 * deserialize_workbook_spec reads the outer record and hands its one member to the shared
 * worksheet reader, together with deserialize_cell as the reader for single cells. A cell is read
 * in two steps: its type picks the kind, then the remaining members go through that kind's shape.
 * The field tables, the shapes and the index tests in the callbacks depend on one another and must
 * change together.
 */
#include "documents/office/workbook_spec.hpp"

#include "common/json/json_record.hpp"
#include "common/try.hpp"
#include "documents/records/record_enums.hpp"

namespace tarvo::documents {
namespace {

using common::JsonError;
using Json = nlohmann::json;

constexpr common::RecordField kValueField[] = {{.name = "value"}};
// The position in this table is the index the number callback tests: 0 is value, anything else is
// format. Reordering the entries would swap what is stored.
constexpr common::RecordField kNumberFields[] = {{.name = "value"}, {.name = "format", .required = false}};
constexpr common::RecordField kFormulaFields[] = {{.name = "expression"}, {.name = "format", .required = false}};
constexpr common::RecordField kWorkbookFields[] = {{.name = "sheets"}};

const common::RecordShape kTextShape{.name = "Text", .fields = kValueField, .unknown_fields = common::UnknownFields::kReject};
const common::RecordShape kNumberShape{
    .name = "Number", .fields = kNumberFields, .unknown_fields = common::UnknownFields::kReject};
const common::RecordShape kFormulaShape{
    .name = "Formula", .fields = kFormulaFields, .unknown_fields = common::UnknownFields::kReject};
const common::RecordShape kBooleanShape{
    .name = "Boolean", .fields = kValueField, .unknown_fields = common::UnknownFields::kReject};
// A workbook may also come as an array, so this shape alone says how surplus elements are
// answered; a cell must be an object.
const common::RecordShape kWorkbookShape{.name = "WorkbookSpec",
                                         .fields = kWorkbookFields,
                                         .unknown_fields = common::UnknownFields::kReject,
                                         .extra_elements = common::ExtraElements::kInvalidLength};

// A null format leaves the optional empty, the same state as in a cell whose format was never set.
tl::expected<std::optional<std::string>, JsonError> read_format(const Json& value) {
  if (value.is_null()) return std::nullopt;
  return TRY(common::read_string(value));
}

}  // namespace

tl::expected<Cell, JsonError> deserialize_cell(const Json& value) {
  if (!value.is_object()) {
    return tl::unexpected(common::invalid_type(common::describe_unexpected(value), "internally tagged enum Cell"));
  }
  const auto type = value.find("type");
  if (type == value.end()) return tl::unexpected(JsonError("missing field `type`"));
  const CellKind kind = TRY(deserialize_cell_kind(*type));
  common::JsonMembers members;
  // The type member is left out here because the shapes reject unknown fields and none of them
  // lists it.
  for (const auto& [name, member] : value.items()) {
    if (name != "type") members.emplace_back(name, member);
  }
  switch (kind) {
    case CellKind::kText: {
      TextCell cell;
      // The lambda spells out its return type because TRY returns an error from the lambda itself,
      // while success returns an empty value.
      TRY(common::read_record_members(members, kTextShape, [&](std::size_t, const Json& member) -> tl::expected<void, JsonError> {
        cell.value = TRY(common::read_string(member));
        return {};
      }));
      return cell;
    }
    case CellKind::kNumber: {
      NumberCell cell;
      TRY(common::read_record_members(members, kNumberShape,
                                      [&](std::size_t field, const Json& member) -> tl::expected<void, JsonError> {
                                        if (field == 0) cell.value = TRY(common::read_f64(member));
                                        else cell.format = TRY(read_format(member));
                                        return {};
                                      }));
      return cell;
    }
    case CellKind::kFormula: {
      FormulaCell cell;
      TRY(common::read_record_members(members, kFormulaShape,
                                      [&](std::size_t field, const Json& member) -> tl::expected<void, JsonError> {
                                        if (field == 0) cell.expression = TRY(common::read_string(member));
                                        else cell.format = TRY(read_format(member));
                                        return {};
                                      }));
      return cell;
    }
    case CellKind::kBoolean: {
      BooleanCell cell;
      TRY(common::read_record_members(members, kBooleanShape,
                                      [&](std::size_t, const Json& member) -> tl::expected<void, JsonError> {
                                        cell.value = TRY(common::read_bool(member));
                                        return {};
                                      }));
      return cell;
    }
    // A blank cell has no shape, so members beside type are neither read nor rejected.
    case CellKind::kBlank:
      return BlankCell{};
  }
  // Each case above returns, so this answers only a kind that no case lists.
  return BlankCell{};
}

tl::expected<WorkbookSpec, JsonError> deserialize_workbook_spec(const Json& value) {
  WorkbookSpec workbook;
  const CellReader<Cell> read_cell = deserialize_cell;
  TRY(common::read_record(value, kWorkbookShape, [&](std::size_t, const Json& member) -> tl::expected<void, JsonError> {
    workbook.sheets = TRY(deserialize_worksheet_spec<Cell>(member, read_cell));
    return {};
  }));
  return workbook;
}

}  // namespace tarvo::documents

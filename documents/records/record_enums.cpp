/*
 * Maps identifying strings to enumerators through two templates, one for parsed JSON and one for a
 * text reader. Each public function only picks the enumeration and its name list;
 * `common::read_variant` finds the position, which is then cast.
 */
#include "documents/records/record_enums.hpp"

#include "common/json/json_reader.hpp"
#include "common/json/json_record.hpp"
#include "common/try.hpp"

#include <nlohmann/json.hpp>

namespace tarvo::documents {
namespace {

using common::JsonError;
using common::JsonReader;

// The cast is unchecked, so each enumeration must list its values in the order of its names,
// without explicit numbers: "table" is at position 2 and becomes `ElementKind::kTable`. Reordering
// one side alone would silently change meanings.
template <class Kind, std::size_t N>
tl::expected<Kind, JsonError> from_value(const nlohmann::json& value, const std::array<std::string_view, N>& names) {
  return static_cast<Kind>(TRY(common::read_variant(value, names)));
}

template <class Kind, std::size_t N>
tl::expected<Kind, JsonError> from_text(JsonReader& reader, const std::array<std::string_view, N>& names) {
  return static_cast<Kind>(TRY(common::read_variant(reader, names)));
}

}  // namespace

tl::expected<ElementKind, JsonError> deserialize_element_kind(const nlohmann::json& value) {
  return from_value<ElementKind>(value, kElementKindNames);
}

tl::expected<CellKind, JsonError> deserialize_cell_kind(const nlohmann::json& value) {
  return from_value<CellKind>(value, kCellKindNames);
}

tl::expected<ReferenceKind, JsonError> deserialize_reference_kind(const nlohmann::json& value) {
  return from_value<ReferenceKind>(value, kReferenceKindNames);
}

tl::expected<ReferenceKind, JsonError> reference_kind_from_text(JsonReader& reader) {
  return from_text<ReferenceKind>(reader, kReferenceKindNames);
}

}  // namespace tarvo::documents

#include "documents/records/record_enums.hpp"

#include "common/json/json_reader.hpp"
#include "common/json/json_record.hpp"
#include "common/try.hpp"

#include <nlohmann/json.hpp>

namespace tarvo::documents {
namespace {

using common::JsonError;
using common::JsonReader;

constexpr std::array<std::string_view, 2> kNumberCellFields{"value", "format"};
constexpr std::array<std::string_view, 2> kFormulaCellFields{"expression", "format"};

template <class Kind, std::size_t N>
tl::expected<Kind, JsonError> from_value(const nlohmann::json& value, const std::array<std::string_view, N>& names) {
  return static_cast<Kind>(TRY(common::read_variant(value, names)));
}

template <class Kind, std::size_t N>
tl::expected<Kind, JsonError> from_text(JsonReader& reader, const std::array<std::string_view, N>& names) {
  return static_cast<Kind>(TRY(common::read_variant(reader, names)));
}

tl::expected<std::size_t, JsonError> field_from_str(std::string_view name,
                                                    const std::array<std::string_view, 2>& fields) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i] == name) return i;
  }
  return tl::unexpected(common::unknown_field(name, fields));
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

tl::expected<BreakKind, JsonError> break_kind_from_text(JsonReader& reader) {
  return from_text<BreakKind>(reader, kBreakKindNames);
}

tl::expected<QueryIntent, JsonError> query_intent_from_text(JsonReader& reader) {
  return from_text<QueryIntent>(reader, kQueryIntentNames);
}

tl::expected<QueryRecency, JsonError> query_recency_from_text(JsonReader& reader) {
  return from_text<QueryRecency>(reader, kQueryRecencyNames);
}

tl::expected<AnswerStyle, JsonError> answer_style_from_text(JsonReader& reader) {
  return from_text<AnswerStyle>(reader, kAnswerStyleNames);
}

tl::expected<std::size_t, JsonError> cell_field_from_str(std::string_view name) {
  return field_from_str(name, kNumberCellFields);
}

tl::expected<std::size_t, JsonError> formula_cell_field_from_str(std::string_view name) {
  return field_from_str(name, kFormulaCellFields);
}

}  // namespace tarvo::documents

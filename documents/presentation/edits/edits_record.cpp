/*
 * Reads a batch of edits from JSON into an Edits record. deserialize_presentation_edits calls
 * read_edits, which hands each of the two lists to its own reader, and only at the outer edge is a
 * JsonError turned into a plain string.
 */
#include "documents/presentation/edits/edits_record.hpp"

#include "common/json/json_errors.hpp"
#include "common/json/json_record.hpp"
#include "common/try.hpp"

namespace tarvo::documents {
namespace {

using common::JsonError;

// The position in this list is the `field` number read_edits tests: 0 is "edits", 1 is
// "append_elements".
constexpr common::RecordField kFields[] = {{.name = "edits", .required = false},
                                           {.name = "append_elements", .required = false}};
constexpr common::RecordShape kEditsShape{.name = "Edits", .fields = kFields,
                                          .unknown_fields = common::UnknownFields::kReject};

tl::expected<Element, JsonError> read_appended_element(const nlohmann::json& value) {
  auto element = deserialize_element(value);
  // deserialize_element reports a plain string, while an ElementReader has to return a JsonError.
  if (!element) return tl::unexpected(JsonError(std::move(element).error()));
  return std::move(*element);
}

tl::expected<Edits, JsonError> read_edits(const nlohmann::json& value) {
  if (!value.is_object()) {
    return tl::unexpected(common::invalid_type(common::describe_unexpected(value), "struct Edits"));
  }
  Edits edits;
  const ElementReader<Element> element_reader = read_appended_element;
  TRY(common::read_record(value, kEditsShape, [&](std::size_t field, const nlohmann::json& member) -> tl::expected<void, JsonError> {
    // A null member counts as left out and keeps the empty list; apply_edits refuses the batch
    // when both lists are empty.
    if (member.is_null()) return {};
    if (field == 0) edits.edits = TRY(deserialize_element_edits(member));
    else edits.append_elements = TRY(deserialize_slide_elements(member, element_reader));
    return {};
  }));
  return edits;
}

}  // namespace

tl::expected<Edits, std::string> deserialize_presentation_edits(const nlohmann::json& value) {
  auto edits = read_edits(value);
  if (!edits) return tl::unexpected(edits.error().message());
  return std::move(*edits);
}

}  // namespace tarvo::documents

/*
 * Reads answer parts and their references from either a parsed JSON value or a JsonReader over
 * text. In both paths a reference is split into its kind and the rest; read_variant_fields then
 * picks the file or web reader, and the record shapes settle which fields are allowed. The first
 * error ends the read and is passed up, so a caller gets a whole result or none. The text path
 * also adds the reader's position to errors found in buffered members.
 */
#include "assistant/records/answer_records.hpp"

#include "common/json/json_reader.hpp"
#include "common/try.hpp"

#include <optional>
#include <utility>

namespace tarvo::assistant {
namespace {

using common::JsonError;
using common::JsonMembers;
using common::JsonReader;
using common::RecordField;
using common::RecordShape;

constexpr std::string_view kKindMember = "kind";
constexpr std::string_view kExpectReference = "internally tagged enum Reference";
constexpr std::size_t kVariantFieldCount = 2;

// A field's place in these tables is the index its reader callback receives, and the order of
// values in the array form. Reordering a table means changing the callbacks that test the index.
constexpr RecordField kFileFields[] = {{"file_id"}, {"path"}};
constexpr RecordShape kFileShape{
    .name = "variant Reference::File", .fields = kFileFields, .unknown_fields = common::UnknownFields::kReject};
constexpr RecordField kWebFields[] = {{"label"}, {"url"}};
constexpr RecordShape kWebShape{
    .name = "variant Reference::Web", .fields = kWebFields, .unknown_fields = common::UnknownFields::kReject};
// Indices 0, 1 and 2 are tested in both read_part and deserialize_answer_part_text, so a change
// here has to reach both.
constexpr RecordField kPartFields[] = {{"content"}, {"references"}, {"break_after"}};
constexpr RecordShape kPartShape{
    .name = "Part", .fields = kPartFields, .unknown_fields = common::UnknownFields::kReject};

// The returned callback holds a reference to `file` and must not outlive it. The callers below
// build it inside the call that uses it.
common::FieldReader file_fields(FileReference& file) {
  return [&file](std::size_t field, const nlohmann::json& value) -> tl::expected<void, JsonError> {
    if (field == 0) file.file_id = TRY(common::read_i64(value));
    else file.path = TRY(common::read_string(value));
    return {};
  };
}

common::FieldReader web_fields(WebReference& web) {
  return [&web](std::size_t field, const nlohmann::json& value) -> tl::expected<void, JsonError> {
    (field == 0 ? web.label : web.url) = TRY(common::read_string(value));
    return {};
  };
}

// The values after the kind stand for the variant's two fields; a value
// after them is refused by its count rather than as a record of the wrong
// length.
tl::expected<void, JsonError> read_variant_values(const nlohmann::json& values, const RecordShape& shape,
                                                  const common::FieldReader& read_field) {
  // ["file", 7, "a", 1] arrives here as three values and is refused with length 3 against 2: the
  // kind is not counted. Too few values pass this test and are left to read_record.
  if (values.size() > kVariantFieldCount) {
    return tl::unexpected(common::invalid_length(values.size(), common::elements_in_sequence(kVariantFieldCount)));
  }
  return common::read_record(values, shape, read_field);
}

// `rest` is the buffered members of the object form or the array of values
// after the kind.
template <class Rest>
tl::expected<Reference, JsonError> read_variant_fields(documents::ReferenceKind kind, const Rest& rest) {
  // The type of `rest` selects the overload, for buffered members or for array values. TRY unwraps
  // the result first, so that the plain record can convert to the Reference variant.
  if (kind == documents::ReferenceKind::kFile) return TRY(read_file_reference_fields(rest));
  return TRY(read_web_reference_fields(rest));
}

// The parsed form. An array must have its kind first, while an object may have it anywhere.
tl::expected<Reference, JsonError> read_reference(const nlohmann::json& value) {
  if (value.is_array()) {
    if (value.empty()) return tl::unexpected(common::missing_field(kKindMember));
    const documents::ReferenceKind kind = TRY(documents::deserialize_reference_kind(value.front()));
    // Copies everything after the kind into a new array. For ["file"] that is an empty array,
    // which still goes through the record check.
    return read_variant_fields(kind, nlohmann::json(value.begin() + 1, value.end()));
  }
  if (!value.is_object()) return tl::unexpected(common::invalid_type(common::describe_unexpected(value), kExpectReference));
  std::optional<documents::ReferenceKind> kind;
  JsonMembers rest;
  // No test for a repeated kind is needed here, unlike in the text form: a parsed nlohmann object
  // holds each key once.
  for (const auto& [name, member] : value.items()) {
    if (name == kKindMember) kind = TRY(documents::deserialize_reference_kind(member));
    else rest.emplace_back(name, member);
  }
  if (!kind) return tl::unexpected(common::missing_field(kKindMember));
  return read_variant_fields(*kind, rest);
}

// The kind is judged as soon as it is met; the other members wait for it.
tl::expected<Reference, JsonError> read_reference_object(JsonReader& reader) {
  TRY(reader.begin_object());
  std::optional<documents::ReferenceKind> kind;
  JsonMembers rest;
  while (TRY(reader.next_key_start())) {
    std::string name = TRY(reader.read_string());
    // Refused as soon as the second name is read, before its colon and value. Other repeated names
    // are buffered as they come and left to the record reader.
    if (name == kKindMember && kind) return tl::unexpected(reader.locate(common::duplicate_field(kKindMember)));
    TRY(reader.expect_colon());
    if (name == kKindMember) kind = TRY(documents::reference_kind_from_text(reader));
    else rest.emplace_back(std::move(name), TRY(reader.read_value()));
  }
  if (!kind) return tl::unexpected(reader.locate(common::missing_field(kKindMember)));
  auto reference = read_variant_fields(*kind, rest);
  // The buffered members are plain JSON values without a position, so their errors get the place
  // the reader has reached, after the whole object, not that of the member at fault.
  if (!reference) return tl::unexpected(reader.locate(reference.error()));
  return reference;
}

// The kind has to come first here, because it is read straight from the text before the remaining
// values are buffered.
tl::expected<Reference, JsonError> read_reference_array(JsonReader& reader) {
  TRY(reader.begin_array());
  // An empty array reports a missing kind, just as the parsed form does.
  if (!TRY(reader.next_element())) return tl::unexpected(reader.locate(common::missing_field(kKindMember)));
  const documents::ReferenceKind kind = TRY(documents::reference_kind_from_text(reader));
  auto rest = nlohmann::json::array();
  while (TRY(reader.next_element())) rest.push_back(TRY(reader.read_value()));
  auto reference = read_variant_fields(kind, rest);
  if (!reference) return tl::unexpected(reader.locate(reference.error()));
  return reference;
}

tl::expected<Reference, JsonError> read_reference(JsonReader& reader) {
  // Only the next token is looked at; the function chosen consumes the opening bracket itself.
  switch (reader.peek()) {
    case common::JsonToken::kObject:
      return read_reference_object(reader);
    case common::JsonToken::kArray:
      return read_reference_array(reader);
    default:
      return tl::unexpected(reader.invalid_type(kExpectReference));
  }
}

tl::expected<AnswerPart, JsonError> read_part(const nlohmann::json& value) {
  AnswerPart part;
  TRY(common::read_record(value, kPartShape,
                          [&part](std::size_t field, const nlohmann::json& member) -> tl::expected<void, JsonError> {
                            if (field == 0) {
                              part.content = TRY(common::read_string(member));
                            } else if (field == 1) {
                              // The lambda is needed because read_reference is overloaded for
                              // values and readers, so its bare name could not be passed as a
                              // callback.
                              part.references = TRY(common::read_list(
                                  member, [](const nlohmann::json& item) { return read_reference(item); }));
                            } else {
                              // The result is cast straight to the enum, so the order of
                              // kBreakKindNames has to agree with the values of BreakKind.
                              // deserialize_break_kind depends on the same match.
                              part.break_after =
                                  static_cast<documents::BreakKind>(TRY(common::read_unit_variant(member, documents::kBreakKindNames)));
                            }
                            return {};
                          }));
  return part;
}

}  // namespace

// With the three overloads that follow, this is where both input paths meet: the same shape and
// callback serve buffered members and array values, so the two forms cannot drift apart in their
// field rules.
tl::expected<FileReference, JsonError> read_file_reference_fields(const JsonMembers& members) {
  FileReference file;
  TRY(common::read_record_members(members, kFileShape, file_fields(file)));
  return file;
}

tl::expected<FileReference, JsonError> read_file_reference_fields(const nlohmann::json& values) {
  FileReference file;
  TRY(read_variant_values(values, kFileShape, file_fields(file)));
  return file;
}

tl::expected<WebReference, JsonError> read_web_reference_fields(const JsonMembers& members) {
  WebReference web;
  TRY(common::read_record_members(members, kWebShape, web_fields(web)));
  return web;
}

tl::expected<WebReference, JsonError> read_web_reference_fields(const nlohmann::json& values) {
  WebReference web;
  TRY(read_variant_values(values, kWebShape, web_fields(web)));
  return web;
}

tl::expected<std::vector<AnswerPart>, JsonError> deserialize_answer_parts(const nlohmann::json& value) {
  // read_part has a single signature and can be passed by name.
  return common::read_list(value, read_part);
}

// References read before a bad element are dropped with it: the error is returned in place of the
// list.
tl::expected<std::vector<Reference>, JsonError> deserialize_reference_list_text(JsonReader& reader) {
  TRY(reader.begin_array());
  std::vector<Reference> references;
  while (TRY(reader.next_element())) references.push_back(TRY(read_reference(reader)));
  return references;
}

tl::expected<documents::BreakKind, JsonError> deserialize_break_kind(JsonReader& reader) {
  return static_cast<documents::BreakKind>(TRY(common::read_unit_variant(reader, documents::kBreakKindNames)));
}

// Uses the same shape as read_part but reads each field directly from the text, so a nested error
// can be placed where it occurs. Only a reference's own members are buffered on the way.
tl::expected<AnswerPart, JsonError> deserialize_answer_part_text(JsonReader& reader) {
  AnswerPart part;
  TRY(common::read_record(reader, kPartShape,
                          [&part](std::size_t field, JsonReader& at) -> tl::expected<void, JsonError> {
                            if (field == 0) part.content = TRY(at.read_string());
                            else if (field == 1) part.references = TRY(deserialize_reference_list_text(at));
                            else part.break_after = TRY(deserialize_break_kind(at));
                            return {};
                          }));
  return part;
}

}  // namespace tarvo::assistant

#pragma once

// Reading typed values and records out of parsed JSON with the standard
// texts, so that every record of the system fails the same way:
//
//   constexpr RecordField kFields[] = {{"updated_at"}, {"id"}};
//   constexpr RecordShape kShape{.name = "ConversationCursor", .fields = kFields};
//   Cursor cursor;
//   TRY(read_record(value, kShape, [&](std::size_t field, const nlohmann::json& v)
//                                      -> tl::expected<void, JsonError> {
//     (field == 0 ? cursor.updated_at : cursor.id) = TRY(read_i64(v));
//     return {};
//   }));

#include "common/json/json_errors.hpp"
#include "common/json/json_reader.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace tarvo::common {

// How the messages name what a reader expected.
inline constexpr std::string_view kExpectI64 = "i64";
inline constexpr std::string_view kExpectU64 = "u64";
inline constexpr std::string_view kExpectU32 = "u32";
inline constexpr std::string_view kExpectU16 = "u16";
inline constexpr std::string_view kExpectF64 = "f64";
inline constexpr std::string_view kExpectBool = "a boolean";
inline constexpr std::string_view kExpectString = "a string";
inline constexpr std::string_view kExpectVariant = "variant identifier";
inline constexpr std::string_view kExpectSequence = "a sequence";
inline constexpr std::string_view kExpectUnitVariant = "string or map";

// An integer outside the type's range fails with "invalid value: integer
// `n`, expected i64"; any other kind of value, a float included, with
// "invalid type: ..., expected i64". read_f64 takes every number.
tl::expected<std::int64_t, JsonError> read_i64(const nlohmann::json& value);
tl::expected<std::uint64_t, JsonError> read_u64(const nlohmann::json& value);
tl::expected<std::uint32_t, JsonError> read_u32(const nlohmann::json& value);
tl::expected<std::uint16_t, JsonError> read_u16(const nlohmann::json& value);
tl::expected<double, JsonError> read_f64(const nlohmann::json& value);
tl::expected<bool, JsonError> read_bool(const nlohmann::json& value);
tl::expected<std::string, JsonError> read_string(const nlohmann::json& value);

// An array read element by element with `read_item`, whose first error ends
// the read; anything else fails with "invalid type: ..., expected a
// sequence".
template <class ReadItem>
auto read_list(const nlohmann::json& value, ReadItem&& read_item)
    -> tl::expected<std::vector<typename std::invoke_result_t<ReadItem&, const nlohmann::json&>::value_type>,
                    JsonError> {
  using Item = typename std::invoke_result_t<ReadItem&, const nlohmann::json&>::value_type;
  if (!value.is_array()) return tl::unexpected(invalid_type(describe_unexpected(value), kExpectSequence));
  std::vector<Item> items;
  items.reserve(value.size());
  for (const auto& element : value) {
    auto item = read_item(element);
    if (!item) return tl::unexpected(std::move(item).error());
    items.push_back(std::move(*item));
  }
  return items;
}

// The text form: an array at the reader's cursor, each element read by
// `read_item` with the reader at it.
template <class ReadItem>
auto read_list(JsonReader& reader, ReadItem&& read_item)
    -> tl::expected<std::vector<typename std::invoke_result_t<ReadItem&, JsonReader&>::value_type>, JsonError> {
  using Item = typename std::invoke_result_t<ReadItem&, JsonReader&>::value_type;
  if (reader.peek() != JsonToken::kArray) return tl::unexpected(reader.invalid_type(kExpectSequence));
  if (auto begun = reader.begin_array(); !begun) return tl::unexpected(std::move(begun).error());
  std::vector<Item> items;
  while (true) {
    auto more = reader.next_element();
    if (!more) return tl::unexpected(std::move(more).error());
    if (!*more) return items;
    auto item = read_item(reader);
    if (!item) return tl::unexpected(std::move(item).error());
    items.push_back(std::move(*item));
  }
}

// A reader of parsed values (read_i64, read_string, ...) applied to the whole
// value at the reader's cursor; its error gets the position after the value.
// An object met there keeps the last of a repeated name.
template <class Read>
auto read_value_at(JsonReader& reader, Read&& read) -> std::invoke_result_t<Read&, const nlohmann::json&> {
  auto value = reader.read_value(DuplicateKeys::kKeepLast);
  if (!value) return tl::unexpected(std::move(value).error());
  auto result = read(*value);
  if (!result) return tl::unexpected(reader.locate(result.error()));
  return result;
}

// A reader of text applied to `text`, for callers whose messages name no
// place: the errors carry no position.
template <class Read>
auto read_text_unplaced(std::string_view text, Read&& read) -> std::invoke_result_t<Read&, JsonReader&> {
  JsonReader reader(text);
  auto result = read(reader);
  if (!result) return tl::unexpected(JsonError(result.error().text()));
  return result;
}

// A reader of text applied to a parsed value, through the value's compact
// text, so that one reader serves both forms. Objects are then met in key
// order, not in the order of any text the value came from, and the errors
// carry no position.
template <class Read>
auto read_through_text(const nlohmann::json& value, Read&& read) -> std::invoke_result_t<Read&, JsonReader&> {
  return read_text_unplaced(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), read);
}

tl::expected<std::vector<std::string>, JsonError> read_strings(const nlohmann::json& value);
tl::expected<std::vector<double>, JsonError> read_f64s(const nlohmann::json& value);

// The position of a string in `names` (an enumeration's texts in order),
// matched byte for byte. A value that is not a string fails with
// "invalid type: ..., expected variant identifier", an unknown text with
// "unknown variant `t`, expected ...". The text form reads one string at the
// reader's cursor, and its errors carry the position (after the string for an
// unknown text).
tl::expected<std::size_t, JsonError> read_variant(const nlohmann::json& value, std::span<const std::string_view> names);
tl::expected<std::size_t, JsonError> read_variant(JsonReader& reader, std::span<const std::string_view> names);

// A value of a fixed set given as its name, or as an object whose only
// member is named by it and holds null. From a value: another type fails with
// "invalid type: ..., expected string or map", an object with no member or
// several with "invalid value: map, expected map with a single key", a
// member value other than null with "invalid type: ..., expected unit". From
// text the same rules and texts hold, with the position of the failure; the
// name in either place is read by read_variant.
tl::expected<std::size_t, JsonError> read_unit_variant(const nlohmann::json& value,
                                                       std::span<const std::string_view> names);
tl::expected<std::size_t, JsonError> read_unit_variant(JsonReader& reader, std::span<const std::string_view> names);

enum class UnknownFields { kIgnore, kReject };

struct RecordField {
  std::string_view name;
  // A field that is not required may be left out of the object form.
  bool required = true;
  // The array form may end before this field, which then keeps its default.
  // A later field that may not be left off still makes such an array too
  // short, and the length failure names that field's position.
  bool may_end_array = false;
};

// How the text form refuses an array with more elements than fields: as a
// document does, "trailing characters" at the first extra value, or as a
// value already parsed would be, "invalid length n, expected fewer elements
// in array" once the array has been read to its end.
enum class ExtraElements { kTrailingCharacters, kInvalidLength };

struct RecordShape {
  std::string_view name;                // "ConversationCursor" -> "struct ConversationCursor"
  std::span<const RecordField> fields;  // in declaration order
  UnknownFields unknown_fields = UnknownFields::kIgnore;
  ExtraElements extra_elements = ExtraElements::kTrailingCharacters;
};

// Members of one object in the order written, a repeated name included, as a
// reader buffers them before it knows what record they belong to.
using JsonMembers = std::vector<std::pair<std::string, nlohmann::json>>;

// Called once per field found, with the field's index in the shape, in the
// order the fields are met; its error ends the read unchanged.
using FieldReader = std::function<tl::expected<void, JsonError>(std::size_t field, const nlohmann::json& value)>;

// A record given as an object or as an array of its fields in declaration
// order.
// - Object: each member in turn; a known name seen before fails with
//   "duplicate field `f`"; an unknown name is skipped or fails with
//   "unknown field `f`, expected ..."; at the end the first absent required
//   field in declaration order fails with "missing field `f`".
// - Array: element i is field i. Fewer elements than fields fail with
//   "invalid length n, expected struct X with N elements", more with
//   "invalid length n, expected fewer elements in array".
// - Anything else: "invalid type: ..., expected struct X".
tl::expected<void, JsonError> read_record(const nlohmann::json& value, const RecordShape& shape,
                                          const FieldReader& read_field);

// The object form over buffered members, which may repeat a name.
tl::expected<void, JsonError> read_record_members(const JsonMembers& members, const RecordShape& shape,
                                                  const FieldReader& read_field);

// Called with the reader at the value of a field; it must read exactly that
// value, and its error ends the read unchanged.
using TextFieldReader = std::function<tl::expected<void, JsonError>(std::size_t field, JsonReader& reader)>;

// A record straight from text at the reader's cursor, by the rules of
// read_record, members in the order written and every failure with its
// position: an unknown or repeated name right after the name, a missing field
// right after the closing brace. Unknown members that are ignored are
// skipped. In the array form a value after the last field fails as the
// shape's `extra_elements` says.
tl::expected<void, JsonError> read_record(JsonReader& reader, const RecordShape& shape,
                                          const TextFieldReader& read_field);

}  // namespace tarvo::common

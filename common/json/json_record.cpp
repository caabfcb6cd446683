/*
 * Reads scalars, enumeration positions and records from JSON that is either an already parsed
 * value or text at a JsonReader's cursor. Integer reads go through one sign-and-magnitude form, so
 * each target type needs only a range check. A record is dispatched on its array or object form,
 * and its values are handed to the caller's callback by field index. All object forms share one
 * walk that admits each name as it is met and must be finished after the last member, when absent
 * fields are found. The callback runs along the way, so a read that fails may already have stored
 * some fields.
 */
#include "common/json/json_record.hpp"

#include "common/json/json_reader.hpp"
#include "common/try.hpp"

#include <fmt/format.h>

#include <limits>

namespace tarvo::common {
namespace {

// Integers of either signedness as one value, for the range checks.
struct Integer {
  // True only for values below zero, so zero has a single representation.
  bool negative = false;
  std::uint64_t magnitude = 0;
};

// Gives nothing for a float, even one such as 1.0. The unsigned test has to come first: nlohmann's
// is_number_integer is also true for unsigned values, and one above the signed range would turn
// negative through get<std::int64_t>.
std::optional<Integer> integer_of(const nlohmann::json& value) {
  if (value.is_number_unsigned()) return Integer{.magnitude = value.get<std::uint64_t>()};
  if (value.is_number_integer()) {
    const auto signed_value = value.get<std::int64_t>();
    if (signed_value >= 0) return Integer{.magnitude = static_cast<std::uint64_t>(signed_value)};
    // Subtracting in unsigned arithmetic keeps the lowest value defined, where negating the signed
    // value would overflow. For -5 the cast gives 2^64 - 5 and the subtraction 5; for -2^63 the
    // result is 2^63.
    return Integer{.negative = true, .magnitude = 0 - static_cast<std::uint64_t>(signed_value)};
  }
  return std::nullopt;
}

template <class Unsigned>
tl::expected<Unsigned, JsonError> read_unsigned(const nlohmann::json& value, std::string_view expected) {
  const auto integer = integer_of(value);
  if (!integer) return tl::unexpected(invalid_type(describe_unexpected(value), expected));
  // The comparison is made at 64 bits, before the narrowing cast. As a u16, 65535 passes and 65536
  // fails here; the cast alone would turn it into 0. For u64 only the sign can fail.
  if (integer->negative || integer->magnitude > std::numeric_limits<Unsigned>::max()) {
    return tl::unexpected(invalid_value(describe_unexpected(value), expected));
  }
  return static_cast<Unsigned>(integer->magnitude);
}

// The first match wins if a text is listed twice, and an empty list matches nothing.
std::optional<std::size_t> index_of(std::span<const std::string_view> names, std::string_view text) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == text) return i;
  }
  return std::nullopt;
}

constexpr std::string_view kExpectUnit = "unit";
constexpr std::string_view kExpectSingleKey = "map with a single key";

std::string struct_with_elements(const RecordShape& shape) {
  const std::size_t count = shape.fields.size();
  return fmt::format("struct {} with {} element{}", shape.name, count, count == 1 ? "" : "s");
}

// The object form, fed one member name at a time.
class MemberWalk {
 public:
  explicit MemberWalk(const RecordShape& shape) : shape_(shape), seen_(shape.fields.size(), false) {}

  // The field a member name stands for; none for an unknown name that the
  // record ignores.
  tl::expected<std::optional<std::size_t>, JsonError> admit(std::string_view name) {
    // Stopping at the end of the fields without a match leaves the index equal to their count,
    // which marks the name as unknown.
    std::size_t field = 0;
    while (field < shape_.fields.size() && shape_.fields[field].name != name) ++field;
    if (field == shape_.fields.size()) {
      // Ignored names are not recorded, so an unknown name may repeat without an error.
      if (shape_.unknown_fields == UnknownFields::kIgnore) return std::nullopt;
      std::vector<std::string_view> names;
      for (const auto& known : shape_.fields) names.push_back(known.name);
      return tl::unexpected(unknown_field(name, names));
    }
    if (seen_[field]) return tl::unexpected(duplicate_field(name));
    // Marked by name alone, before the value is read: a member holding null counts as present, and
    // the callback decides whether null is acceptable.
    seen_[field] = true;
    return field;
  }

  tl::expected<void, JsonError> finish() const {
    for (std::size_t field = 0; field < shape_.fields.size(); ++field) {
      if (shape_.fields[field].required && !seen_[field]) {
        return tl::unexpected(missing_field(shape_.fields[field].name));
      }
    }
    return {};
  }

 private:
  // Held by reference, so the shape must outlive the walk.
  const RecordShape& shape_;
  std::vector<bool> seen_;
};

// Serves both a parsed object's items and a buffered member list, since each yields name and value
// pairs.
tl::expected<void, JsonError> read_members(const auto& members, const RecordShape& shape,
                                           const FieldReader& read_field) {
  MemberWalk walk(shape);
  for (const auto& [name, value] : members) {
    // The condition tests whether there is a field, not its index, so field 0 is read like the
    // others. The value of an ignored member is never looked at.
    if (const auto field = TRY(walk.admit(name))) TRY(read_field(*field, value));
  }
  return walk.finish();
}

// The length failure of an array that ends before `field`, unless the field
// may be left off.
std::optional<JsonError> short_array(const RecordShape& shape, std::size_t field) {
  // The length reported is the field's position, not always the element count. With four fields of
  // which only the third may be left off, an array of two elements passes field 2 and fails at
  // field 3 with length 3.
  if (shape.fields[field].may_end_array) return std::nullopt;
  return invalid_length(field, struct_with_elements(shape));
}

tl::expected<void, JsonError> read_record_array(const nlohmann::json& elements, const RecordShape& shape,
                                                const FieldReader& read_field) {
  const std::size_t count = shape.fields.size();
  for (std::size_t field = 0; field < count; ++field) {
    if (field < elements.size()) {
      TRY(read_field(field, elements[field]));
    } else if (auto failure = short_array(shape, field)) {
      return tl::unexpected(std::move(*failure));
    }
  }
  // Checked after the fields are read, so a bad field is reported ahead of a surplus. This form
  // does not consult the shape's extra_elements.
  if (elements.size() > count) return tl::unexpected(invalid_length(elements.size(), "fewer elements in array"));
  return {};
}

tl::expected<void, JsonError> read_record_text_array(JsonReader& reader, const RecordShape& shape,
                                                     const TextFieldReader& read_field) {
  TRY(reader.begin_array());
  bool ended = false;
  for (std::size_t field = 0; field < shape.fields.size(); ++field) {
    // Once the array has ended, next_element is not called again, and the remaining fields are
    // only checked for whether they may be left off.
    if (!ended) ended = !TRY(reader.next_element());
    if (!ended) {
      TRY(read_field(field, reader));
    } else if (auto failure = short_array(shape, field)) {
      return tl::unexpected(reader.locate(*failure));
    }
  }
  // Set only when the array was shorter than the shape. A full array arrives here with its closing
  // bracket still unread, so it goes on to one of the two endings below.
  if (ended) return {};
  if (shape.extra_elements == ExtraElements::kTrailingCharacters) return reader.end_array();
  // Counting goes on from the fields already read: two fields and four elements end with 4, the
  // length in the message. The loop also takes an exact array to its end.
  std::size_t count = shape.fields.size();
  while (TRY(reader.next_element())) {
    TRY(reader.skip_value());
    ++count;
  }
  if (count > shape.fields.size()) {
    return tl::unexpected(reader.locate(invalid_length(count, "fewer elements in array")));
  }
  return {};
}

tl::expected<void, JsonError> read_record_text_object(JsonReader& reader, const RecordShape& shape,
                                                      const TextFieldReader& read_field) {
  TRY(reader.begin_object());
  MemberWalk walk(shape);
  while (TRY(reader.next_key_start())) {
    const std::string name = TRY(reader.read_string());
    auto field = walk.admit(name);
    // Located before the colon is consumed, so that the position is the one right after the name.
    if (!field) return tl::unexpected(reader.locate(field.error()));
    TRY(reader.expect_colon());
    if (*field) TRY(read_field(**field, reader));
    else TRY(reader.skip_value());
  }
  if (auto done = walk.finish(); !done) return tl::unexpected(reader.locate(done.error()));
  return {};
}

}  // namespace

tl::expected<std::int64_t, JsonError> read_i64(const nlohmann::json& value) {
  const auto integer = integer_of(value);
  if (!integer) return tl::unexpected(invalid_type(describe_unexpected(value), kExpectI64));
  constexpr std::uint64_t kLargest = std::numeric_limits<std::int64_t>::max();
  // Only the upper bound needs a check, because negative values come from a std::int64_t in the
  // first place. 9223372036854775807 passes and 9223372036854775808 fails.
  if (!integer->negative && integer->magnitude > kLargest) {
    return tl::unexpected(invalid_value(describe_unexpected(value), kExpectI64));
  }
  return value.get<std::int64_t>();
}

tl::expected<std::uint64_t, JsonError> read_u64(const nlohmann::json& value) {
  return read_unsigned<std::uint64_t>(value, kExpectU64);
}

tl::expected<std::uint32_t, JsonError> read_u32(const nlohmann::json& value) {
  return read_unsigned<std::uint32_t>(value, kExpectU32);
}

tl::expected<std::uint16_t, JsonError> read_u16(const nlohmann::json& value) {
  return read_unsigned<std::uint16_t>(value, kExpectU16);
}

tl::expected<double, JsonError> read_f64(const nlohmann::json& value) {
  // Integers are accepted too, and those beyond 2^53 may be rounded: 9007199254740993 becomes
  // 9007199254740992.
  if (!value.is_number()) return tl::unexpected(invalid_type(describe_unexpected(value), kExpectF64));
  return value.get<double>();
}

tl::expected<bool, JsonError> read_bool(const nlohmann::json& value) {
  if (!value.is_boolean()) return tl::unexpected(invalid_type(describe_unexpected(value), kExpectBool));
  return value.get<bool>();
}

tl::expected<std::string, JsonError> read_string(const nlohmann::json& value) {
  if (!value.is_string()) return tl::unexpected(invalid_type(describe_unexpected(value), kExpectString));
  return value.get<std::string>();
}

tl::expected<std::vector<std::string>, JsonError> read_strings(const nlohmann::json& value) {
  return read_list(value, [](const nlohmann::json& item) { return read_string(item); });
}

tl::expected<std::vector<double>, JsonError> read_f64s(const nlohmann::json& value) {
  return read_list(value, [](const nlohmann::json& item) { return read_f64(item); });
}

tl::expected<std::size_t, JsonError> read_variant(const nlohmann::json& value,
                                                  std::span<const std::string_view> names) {
  if (!value.is_string()) return tl::unexpected(invalid_type(describe_unexpected(value), kExpectVariant));
  const auto& text = value.get_ref<const std::string&>();
  if (auto index = index_of(names, text)) return *index;
  return tl::unexpected(unknown_variant(text, names));
}

tl::expected<std::size_t, JsonError> read_variant(JsonReader& reader, std::span<const std::string_view> names) {
  // Checked before read_string so that a value of another type is reported as a missing variant
  // identifier, not in the terms of a plain string read.
  if (reader.peek() != JsonToken::kString) return tl::unexpected(reader.invalid_type(kExpectVariant));
  const std::string text = TRY(reader.read_string());
  if (auto index = index_of(names, text)) return *index;
  return tl::unexpected(reader.locate(unknown_variant(text, names)));
}

tl::expected<std::size_t, JsonError> read_unit_variant(const nlohmann::json& value,
                                                       std::span<const std::string_view> names) {
  if (value.is_string()) return read_variant(value, names);
  if (!value.is_object()) return tl::unexpected(invalid_type(describe_unexpected(value), kExpectUnitVariant));
  // Must precede the use of begin() below, which has no member to refer to in an empty object.
  if (value.size() != 1) return tl::unexpected(invalid_value("map", kExpectSingleKey));
  // The key is wrapped as a JSON string so that it gets the same lookup and error text as the
  // plain string form. The name is checked before the member's value, so an unknown name is
  // reported first.
  const auto index = TRY(read_variant(nlohmann::json(value.begin().key()), names));
  const auto& unit = value.begin().value();
  if (!unit.is_null()) return tl::unexpected(invalid_type(describe_unexpected(unit), kExpectUnit));
  return index;
}

tl::expected<std::size_t, JsonError> read_unit_variant(JsonReader& reader, std::span<const std::string_view> names) {
  switch (reader.peek()) {
    case JsonToken::kString:
      return read_variant(reader, names);
    case JsonToken::kObject:
      break;
    default:
      return tl::unexpected(reader.invalid_type(kExpectUnitVariant));
  }
  TRY(reader.begin_object());
  if (!TRY(reader.next_key_start())) return tl::unexpected(reader.locate(invalid_value("map", kExpectSingleKey)));
  const auto index = TRY(read_variant(reader, names));
  TRY(reader.expect_colon());
  if (reader.peek() != JsonToken::kNull) return tl::unexpected(reader.invalid_type(kExpectUnit));
  TRY(reader.skip_value());
  // A second member shows up only after the first has been read, so an unknown first name is
  // reported ahead of the wrong member count, while the parsed form checks the count first. The
  // call is also what takes the reader past the closing brace.
  if (TRY(reader.next_key_start())) return tl::unexpected(reader.locate(invalid_value("map", kExpectSingleKey)));
  return index;
}

tl::expected<void, JsonError> read_record(const nlohmann::json& value, const RecordShape& shape,
                                          const FieldReader& read_field) {
  if (value.is_array()) return read_record_array(value, shape, read_field);
  if (!value.is_object()) {
    return tl::unexpected(invalid_type(describe_unexpected(value), fmt::format("struct {}", shape.name)));
  }
  // A parsed object holds each name once, so the duplicate check cannot fire on this path; it
  // matters for buffered members and for text.
  return read_members(value.items(), shape, read_field);
}

tl::expected<void, JsonError> read_record_members(const JsonMembers& members, const RecordShape& shape,
                                                  const FieldReader& read_field) {
  return read_members(members, shape, read_field);
}

tl::expected<void, JsonError> read_record(JsonReader& reader, const RecordShape& shape,
                                          const TextFieldReader& read_field) {
  // Peeking leaves the opening bracket or brace in place, and the chosen function consumes it.
  switch (reader.peek()) {
    case JsonToken::kArray:
      return read_record_text_array(reader, shape, read_field);
    case JsonToken::kObject:
      return read_record_text_object(reader, shape, read_field);
    default:
      return tl::unexpected(reader.invalid_type(fmt::format("struct {}", shape.name)));
  }
}

}  // namespace tarvo::common

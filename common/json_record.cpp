/*
 * Turns parsed JSON into C++ scalars, variant indexes and records, returning a JsonError when a
 * value has the wrong kind or range. Integers go through one sign-and-magnitude form, so a single
 * comparison checks each range. A record is delivered through a callback that receives a field's
 * index in the shape and its value: an array supplies fields by position, an object or member list
 * by name through MemberWalk. The first error ends the read, and fields already passed to the
 * callback are not undone.
 */
#include "common/json_record.hpp"

#include "common/json_reader.hpp"
#include "common/try.hpp"

#include <fmt/format.h>

#include <limits>

namespace tarvo::common {
namespace {

// Integers of either signedness as one value, for the range checks.
struct Integer {
  bool negative = false;
  std::uint64_t magnitude = 0;
};

// Gives nothing for a value that is not an integer, floats included, so 2.0 is refused as a wrong
// type. The unsigned test comes first because is_number_integer() is true for unsigned values too,
// and reading one above the int64 maximum as int64 would turn it negative.
std::optional<Integer> integer_of(const nlohmann::json& value) {
  if (value.is_number_unsigned()) return Integer{.magnitude = value.get<std::uint64_t>()};
  if (value.is_number_integer()) {
    const auto signed_value = value.get<std::int64_t>();
    if (signed_value >= 0) return Integer{.magnitude = static_cast<std::uint64_t>(signed_value)};
    // Subtracting in unsigned arithmetic avoids negating the smallest int64, which has no positive
    // counterpart. For -5 the cast gives 2^64 - 5, and 0 minus that wraps to 5.
    return Integer{.negative = true, .magnitude = 0 - static_cast<std::uint64_t>(signed_value)};
  }
  return std::nullopt;
}

template <class Unsigned>
tl::expected<Unsigned, JsonError> read_unsigned(const nlohmann::json& value, std::string_view expected) {
  const auto integer = integer_of(value);
  if (!integer) return tl::unexpected(invalid_type(describe_unexpected(value), expected));
  // An integer that does not fit is an invalid value, not an invalid type. For 32 bits, 4294967295
  // passes while 4294967296 and -1 fail.
  if (integer->negative || integer->magnitude > std::numeric_limits<Unsigned>::max()) {
    return tl::unexpected(invalid_value(describe_unexpected(value), expected));
  }
  return static_cast<Unsigned>(integer->magnitude);
}

std::optional<std::size_t> index_of(std::span<const std::string_view> names, std::string_view text) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == text) return i;
  }
  return std::nullopt;
}

// The object form, fed one member at a time.
class MemberWalk {
 public:
  MemberWalk(const RecordShape& shape, const FieldReader& read_field)
      : shape_(shape), read_field_(read_field), seen_(shape.fields.size(), false) {}

  tl::expected<void, JsonError> member(std::string_view name, const nlohmann::json& value) {
    // Linear search for the name; an index equal to the number of fields means the shape does not
    // have it.
    std::size_t field = 0;
    while (field < shape_.fields.size() && shape_.fields[field].name != name) ++field;
    if (field == shape_.fields.size()) {
      if (shape_.unknown_fields == UnknownFields::kIgnore) return {};
      std::vector<std::string_view> names;
      for (const auto& known : shape_.fields) names.push_back(known.name);
      return tl::unexpected(unknown_field(name, names));
    }
    // An nlohmann::json object holds each name once, so a repeat can only come from a member list.
    // Ignored unknown names return earlier and may repeat.
    if (seen_[field]) return tl::unexpected(duplicate_field(name));
    seen_[field] = true;
    return read_field_(field, value);
  }

  // To be called after the last member. It reports the first missing required field in the shape's
  // order; for an absent optional field the callback is never called.
  tl::expected<void, JsonError> finish() const {
    for (std::size_t field = 0; field < shape_.fields.size(); ++field) {
      if (shape_.fields[field].required && !seen_[field]) {
        return tl::unexpected(missing_field(shape_.fields[field].name));
      }
    }
    return {};
  }

 private:
  // Both are references, so the shape and the callback must outlive the walk.
  const RecordShape& shape_;
  const FieldReader& read_field_;
  std::vector<bool> seen_;
};

// Here every field needs an element, since `required` is not consulted. With three fields and two
// elements, fields 0 and 1 reach the callback before the length error for 2 is returned.
tl::expected<void, JsonError> read_record_array(const nlohmann::json& elements, const RecordShape& shape,
                                                const FieldReader& read_field) {
  const std::size_t count = shape.fields.size();
  for (std::size_t field = 0; field < count; ++field) {
    if (field >= elements.size()) {
      return tl::unexpected(invalid_length(
          elements.size(), fmt::format("struct {} with {} element{}", shape.name, count, count == 1 ? "" : "s")));
    }
    TRY(read_field(field, elements[field]));
  }
  // Surplus elements are reported only after all fields were read, so an error in a field comes
  // before this one.
  if (elements.size() > count) return tl::unexpected(invalid_length(elements.size(), "fewer elements in array"));
  return {};
}

}  // namespace

tl::expected<std::int64_t, JsonError> read_i64(const nlohmann::json& value) {
  const auto integer = integer_of(value);
  if (!integer) return tl::unexpected(invalid_type(describe_unexpected(value), kExpectI64));
  constexpr std::uint64_t kLargest = std::numeric_limits<std::int64_t>::max();
  // Only the upper bound needs a test: a negative Integer was read from an int64 and so fits.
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

tl::expected<double, JsonError> read_f64(const nlohmann::json& value) {
  // Integers are accepted as well; those beyond 2^53 may be rounded to the nearest double.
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

tl::expected<std::size_t, JsonError> read_variant(const nlohmann::json& value,
                                                  std::span<const std::string_view> names) {
  if (!value.is_string()) return tl::unexpected(invalid_type(describe_unexpected(value), kExpectVariant));
  // A reference into `value`, which spares a copy for the lookup.
  const auto& text = value.get_ref<const std::string&>();
  if (auto index = index_of(names, text)) return *index;
  return tl::unexpected(unknown_variant(text, names));
}

// The streaming counterpart: the token kind is checked before anything is consumed, and the
// unknown-name error passes through the reader's locate().
tl::expected<std::size_t, JsonError> read_variant(JsonReader& reader, std::span<const std::string_view> names) {
  if (reader.peek() != JsonToken::kString) return tl::unexpected(reader.invalid_type(kExpectVariant));
  const std::string text = TRY(reader.read_string());
  if (auto index = index_of(names, text)) return *index;
  return tl::unexpected(reader.locate(unknown_variant(text, names)));
}

tl::expected<void, JsonError> read_record(const nlohmann::json& value, const RecordShape& shape,
                                          const FieldReader& read_field) {
  if (value.is_array()) return read_record_array(value, shape, read_field);
  if (!value.is_object()) {
    return tl::unexpected(invalid_type(describe_unexpected(value), fmt::format("struct {}", shape.name)));
  }
  MemberWalk walk(shape, read_field);
  // Members arrive in ascending name order, not document order, which decides the error reported
  // when several members are bad.
  for (const auto& [name, member] : value.items()) TRY(walk.member(name, member));
  return walk.finish();
}

tl::expected<void, JsonError> read_record_members(const JsonMembers& members, const RecordShape& shape,
                                                  const FieldReader& read_field) {
  MemberWalk walk(shape, read_field);
  // Walks the members in the list's own order, and repeated names reach the duplicate check.
  for (const auto& [name, member] : members) TRY(walk.member(name, member));
  return walk.finish();
}

}  // namespace tarvo::common

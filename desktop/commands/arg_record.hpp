#pragma once

// A command's parameters as one typed record. Each command has a struct whose
// static `fields()` lists (camelCase key, member) in decoding order; the kind
// of each parameter follows from the member's type. The dispatcher's decoded
// `CommandArgs` are read into the record once, here, so a body receives its
// struct and never looks a key up by text:
//
//   struct RenameWorkspaceArgs {
//     std::int64_t workspace_id = 0;
//     std::string expected_name;
//     std::string name;
//     static constexpr auto fields() {
//       return std::tuple(arg_field("workspaceId", &RenameWorkspaceArgs::workspace_id),
//                         arg_field("expectedName", &RenameWorkspaceArgs::expected_name),
//                         arg_field("name", &RenameWorkspaceArgs::name));
//     }
//   };
//
// The table test compares every registered record with its command's row.

#include "desktop/commands/command_args.hpp"
#include "desktop/commands/command_table.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <vector>

namespace tarvo::desktop {

template <class Record, class Member>
struct ArgField {
  std::string_view key;
  Member Record::*member;
};

template <class Record, class Member>
constexpr ArgField<Record, Member> arg_field(std::string_view key, Member Record::*member) {
  return {key, member};
}

// The record of a command without parameters.
struct NoArgs {
  static constexpr auto fields() { return std::tuple<>(); }
};

// One parameter as a record declares it, to be compared with the table row.
struct ArgDeclaration {
  std::string_view key;
  ArgKind kind = ArgKind::kText;
  // The C++ type a record or cursor parameter is kept as; null for the others.
  const std::type_info* record_type = nullptr;
};

namespace arg_record_detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsOptionalRecord : std::false_type {};
template <class T>
struct IsOptionalRecord<std::optional<T>> : std::is_class<T> {};

template <class T>
inline constexpr bool kUnsupported = false;

}  // namespace arg_record_detail

// The parameter kind a member of type T decodes as. A class type that is
// none of the plain kinds is a record read by the row's reader; an optional
// one is the conversation cursor.
template <class T>
constexpr ArgKind arg_kind_of() {
  using std::is_same_v;
  using Choice = CommandArgs::Choice;
  if constexpr (is_same_v<T, std::string>) return ArgKind::kText;
  else if constexpr (is_same_v<T, std::optional<std::string>>) return ArgKind::kOptionalText;
  else if constexpr (is_same_v<T, std::int64_t>) return ArgKind::kInteger;
  else if constexpr (is_same_v<T, std::optional<std::int64_t>>) return ArgKind::kOptionalInteger;
  else if constexpr (is_same_v<T, std::uint64_t>) return ArgKind::kUnsigned;
  else if constexpr (is_same_v<T, std::optional<std::uint64_t>>) return ArgKind::kOptionalUnsigned;
  else if constexpr (is_same_v<T, std::int32_t>) return ArgKind::kI32;
  else if constexpr (is_same_v<T, std::uint32_t>) return ArgKind::kU32;
  else if constexpr (is_same_v<T, double>) return ArgKind::kNumber;
  else if constexpr (is_same_v<T, bool>) return ArgKind::kBoolean;
  else if constexpr (is_same_v<T, std::optional<bool>>) return ArgKind::kOptionalBoolean;
  else if constexpr (is_same_v<T, std::optional<std::vector<std::string>>>) return ArgKind::kOptionalTexts;
  else if constexpr (is_same_v<T, nlohmann::json>) return ArgKind::kAnyJson;
  else if constexpr (is_same_v<T, Choice>) return ArgKind::kChoice;
  else if constexpr (is_same_v<T, std::optional<Choice>>) return ArgKind::kOptionalChoice;
  else if constexpr (arg_record_detail::IsOptionalRecord<T>::value) {
    return ArgKind::kConversationCursor;
  } else if constexpr (std::is_class_v<T> && !arg_record_detail::IsOptional<T>::value) {
    return ArgKind::kRecord;
  } else {
    static_assert(arg_record_detail::kUnsupported<T>, "no parameter kind decodes into this member type");
  }
}

template <class Record, class Member>
constexpr ArgDeclaration arg_declaration(const ArgField<Record, Member>& field) {
  constexpr ArgKind kind = arg_kind_of<Member>();
  if constexpr (kind == ArgKind::kRecord) return {field.key, kind, &typeid(Member)};
  else if constexpr (kind == ArgKind::kConversationCursor) return {field.key, kind, &typeid(typename Member::value_type)};
  else return {field.key, kind, nullptr};
}

// The parameters `Record` declares, in its fields' order.
template <class Record>
inline constexpr auto kArgDeclarations = std::apply(
    [](const auto&... field) { return std::array<ArgDeclaration, sizeof...(field)>{arg_declaration(field)...}; },
    Record::fields());

template <class Record>
constexpr bool arg_keys_unique() {
  const auto& declared = kArgDeclarations<Record>;
  for (std::size_t i = 0; i < declared.size(); ++i) {
    for (std::size_t j = i + 1; j < declared.size(); ++j) {
      if (declared[i].key == declared[j].key) return false;
    }
  }
  return true;
}

// The value of one decoded parameter in the member's type.
template <class Member>
Member read_arg(const CommandArgs& args, std::string_view key) {
  constexpr ArgKind kind = arg_kind_of<Member>();
  if constexpr (kind == ArgKind::kText) return args.text(key);
  else if constexpr (kind == ArgKind::kOptionalText) return args.optional_text(key);
  else if constexpr (kind == ArgKind::kInteger) return args.integer(key);
  else if constexpr (kind == ArgKind::kOptionalInteger) return args.optional_integer(key);
  else if constexpr (kind == ArgKind::kUnsigned) return args.unsigned_integer(key);
  else if constexpr (kind == ArgKind::kOptionalUnsigned) return args.optional_unsigned(key);
  else if constexpr (kind == ArgKind::kI32) return args.i32(key);
  else if constexpr (kind == ArgKind::kU32) return args.u32(key);
  else if constexpr (kind == ArgKind::kNumber) return args.number(key);
  else if constexpr (kind == ArgKind::kBoolean) return args.boolean(key);
  else if constexpr (kind == ArgKind::kOptionalBoolean) return args.optional_boolean(key);
  else if constexpr (kind == ArgKind::kOptionalTexts) return args.optional_texts(key);
  else if constexpr (kind == ArgKind::kAnyJson) return args.value(key);
  else if constexpr (kind == ArgKind::kChoice) return args.choice(key);
  else if constexpr (kind == ArgKind::kOptionalChoice) return args.optional_choice(key);
  else if constexpr (kind == ArgKind::kRecord) return args.record<Member>(key);
  else {
    const auto* cursor = args.optional_record<typename Member::value_type>(key);
    return cursor == nullptr ? Member() : Member(*cursor);
  }
}

// The record of one invocation, read from its decoded parameters.
template <class Record>
Record read_args(const CommandArgs& args) {
  static_assert(arg_keys_unique<Record>(), "a record lists a key twice");
  Record record{};
  std::apply(
      [&](const auto&... field) {
        ((record.*field.member = read_arg<std::remove_cvref_t<decltype(record.*field.member)>>(args, field.key)), ...);
      },
      Record::fields());
  return record;
}

}  // namespace tarvo::desktop

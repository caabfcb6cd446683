/*
 * Decodes an IPC payload against a command's table row and hands the values back to command bodies
 * through typed accessors. `decode_args` walks the row; `decode_arg` settles absence and null for
 * each parameter, then picks the cursor reader, the record reader or `read_value`. Each value is
 * stored beside its declared kind, and the accessors check that kind on lookup, so a body has to
 * read a parameter exactly as it was declared. Bad input comes back as an error text, while a body
 * that disagrees with its declaration aborts the process.
 */
#include "desktop/commands/args.hpp"

#include "common/json/json_member.hpp"
#include "common/json/json_reader.hpp"  // complete, for overload resolution of read_variant
#include "common/json/json_record.hpp"
#include "common/logging/logging.hpp"
#include "common/try.hpp"
#include "desktop/commands/chat/conversation_cursor.hpp"
#include "desktop/startup/log_target.hpp"
#include "platform/files/paths.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <limits>

namespace tarvo::desktop {
namespace {

using common::JsonError;

tl::expected<std::int32_t, JsonError> read_i32(const nlohmann::json& value) {
  constexpr std::string_view kExpectI32 = "i32";
  // Unsigned goes first because `is_number_integer` is true for unsigned numbers too. Read as
  // int64, 18446744073709551615 would wrap to -1 and pass the range check below; here it is
  // compared unwrapped with 2147483647 and refused.
  if (value.is_number_unsigned()) {
    if (value.get<std::uint64_t>() > std::numeric_limits<std::int32_t>::max()) {
      return tl::unexpected(common::invalid_value(common::describe_unexpected(value), kExpectI32));
    }
    return static_cast<std::int32_t>(value.get<std::uint64_t>());
  }
  if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    if (number < std::numeric_limits<std::int32_t>::min() || number > std::numeric_limits<std::int32_t>::max()) {
      return tl::unexpected(common::invalid_value(common::describe_unexpected(value), kExpectI32));
    }
    return static_cast<std::int32_t>(number);
  }
  // Floating-point numbers end here even when whole: 1.0 is a type error, not a 1.
  return tl::unexpected(common::invalid_type(common::describe_unexpected(value), kExpectI32));
}

tl::expected<CommandArgs::Choice, JsonError> read_choice(const nlohmann::json& value,
                                                         std::span<const std::string_view> choices) {
  // The stored text is taken from the declared list, not from the payload, so index and text
  // always agree.
  const auto index = TRY(common::read_unit_variant(value, choices));
  return CommandArgs::Choice{index, choices[index]};
}

// A present, non-null value (or null for a required parameter) in the
// parameter's kind.
tl::expected<CommandArgs::Value, JsonError> read_value(const ArgSpec& arg, const nlohmann::json& value) {
  // Optional kinds share the reader of their required form, since `decode_arg` has already turned
  // their absent and null values into monostate.
  switch (arg.kind) {
    case ArgKind::kText:
    case ArgKind::kOptionalText:
      return TRY(common::read_string(value));
    case ArgKind::kInteger:
    case ArgKind::kOptionalInteger:
      return TRY(common::read_i64(value));
    case ArgKind::kUnsigned:
    case ArgKind::kOptionalUnsigned:
      return TRY(common::read_u64(value));
    case ArgKind::kI32:
      // The 32-bit kinds are stored widened, after their range check, and `i32` and `u32` narrow
      // them again without loss.
      return static_cast<std::int64_t>(TRY(read_i32(value)));
    case ArgKind::kU32:
      return static_cast<std::uint64_t>(TRY(common::read_u32(value)));
    case ArgKind::kNumber:
      return TRY(common::read_f64(value));
    case ArgKind::kBoolean:
    case ArgKind::kOptionalBoolean:
      return TRY(common::read_bool(value));
    case ArgKind::kOptionalTexts:
      return TRY(common::read_strings(value));
    case ArgKind::kAnyJson:
      // Naming the alternative keeps the value as JSON whatever it contains; json's implicit
      // conversions to strings and numbers play no part in the choice.
      return CommandArgs::Value(std::in_place_type<nlohmann::json>, value);
    case ArgKind::kChoice:
    case ArgKind::kOptionalChoice:
      return TRY(read_choice(value, arg.choices));
    case ArgKind::kRecord:
    case ArgKind::kConversationCursor:
      break;  // read from the text by decode_arg
  }
  std::abort();
}

// The parsed JSON of a payload; null for bytes.
const nlohmann::json* parsed_payload(const IpcPayload& payload) {
  if (const auto* json = std::get_if<nlohmann::json>(&payload)) return json;
  if (const auto* written = std::get_if<JsonPayload>(&payload)) return &written->value;
  return nullptr;
}

tl::expected<CommandArgs::Value, std::string> decode_arg(const CommandSpec& command, const ArgSpec& arg,
                                                         const IpcPayload& payload) {
  // The cursor reader gets the whole payload and does its own lookup, so its error is passed on as
  // worded, without `invalid_args_text` being applied here.
  if (arg.kind == ArgKind::kConversationCursor) {
    auto cursor = TRY(read_conversation_cursor_arg(command.name, arg.key, payload));
    if (!cursor) return std::monostate{};
    return CommandArgs::Record{*cursor};
  }
  const auto member = payload_member(command.name, arg.key, payload);
  if (!member) return tl::unexpected(invalid_args_text(arg.key, command.name, member.error()));
  const nlohmann::json* value = *member;
  // An absent required key `name` of a command `rename` gives "invalid args `name` for command
  // `rename`: command rename missing required key name".
  if (value == nullptr) {
    if (is_optional_kind(arg.kind)) return std::monostate{};
    return tl::unexpected(invalid_args_text(
        arg.key, command.name, fmt::format("command {} missing required key {}", command.name, arg.key)));
  }
  // Null counts as left out only for optional kinds; for the others it goes on to the reader of
  // the kind, which decides about it.
  if (value->is_null() && is_optional_kind(arg.kind)) return std::monostate{};
  if (arg.kind == ArgKind::kRecord) {
    auto record = read_record_arg(arg.key, payload, arg.record);
    if (!record) return tl::unexpected(invalid_args_text(arg.key, command.name, record.error().text()));
    return CommandArgs::Record{std::move(*record)};
  }
  auto decoded = read_value(arg, *value);
  if (!decoded) return tl::unexpected(invalid_args_text(arg.key, command.name, decoded.error().message()));
  if (const auto* text = std::get_if<std::string>(&*decoded); text != nullptr && arg.names_path) {
    if (auto refused = platform::refuse_nul_path(*text); !refused) {
      return tl::unexpected(invalid_args_text(arg.key, command.name, refused.error()));
    }
  }
  return std::move(*decoded);
}

}  // namespace

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

// Absence is a success holding null, so the caller can tell it from the bytes error. A payload
// such as `[1]` or a bare null therefore lacks every key. The pointer refers into `payload` and is
// valid only while that lives unchanged.
tl::expected<const nlohmann::json*, std::string> payload_member(std::string_view command, std::string_view key,
                                                                const IpcPayload& payload) {
  const nlohmann::json* json = parsed_payload(payload);
  if (json == nullptr) {
    return tl::unexpected(
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key));
  }
  if (!json->is_object()) return nullptr;
  const auto found = json->find(key);
  if (found == json->end()) return nullptr;
  return &*found;
}

std::string record_arg_text(std::string_view key, const IpcPayload& payload) {
  if (const auto* written = std::get_if<JsonPayload>(&payload)) {
    if (const auto text = common::json_member_text(written->text, key)) return std::string(*text);
  }
  const nlohmann::json* json = parsed_payload(payload);
  const nlohmann::json* member = json == nullptr ? nullptr : common::json_member(*json, key);
  // The default json type sorts its keys, so {"b":1,"a":2} comes out as {"a":2,"b":1}; the written
  // text is preferred above for that reason. The replace handler turns invalid UTF-8 into U+FFFD
  // where the default one would throw.
  return member == nullptr ? "null" : member->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Only declared keys are looked up, so extra members of the payload are ignored, and a command
// without parameters accepts any payload, bytes included. On a failure the values decoded so far
// are dropped.
tl::expected<CommandArgs, std::string> decode_args(const CommandSpec& command, const IpcPayload& payload) {
  CommandArgs args;
  for (const auto& arg : command.args) args.set(std::string(arg.key), arg.kind, TRY(decode_arg(command, arg, payload)));
  return args;
}

// ---- CommandArgs

void CommandArgs::set(std::string key, ArgKind kind, Value value) {
  values_.insert_or_assign(std::move(key), Slot{kind, std::move(value)});
}

// The kind must match exactly: a kOptionalText parameter can't be read through `text`, even when a
// string was sent. `wrong_kind` does not return, so `found` is valid after the check.
const CommandArgs::Value& CommandArgs::find(std::string_view key, ArgKind kind) const {
  const auto found = values_.find(key);
  if (found == values_.end() || found->second.kind != kind) wrong_kind(key);
  return found->second.value;
}

const CommandArgs::Record& CommandArgs::stored(std::string_view key, ArgKind kind) const {
  const auto* record = std::get_if<Record>(&find(key, kind));
  // A cursor that was left out has the right kind but holds monostate, so asking for its Record
  // ends here; absence has to be noticed before this call.
  if (record == nullptr) wrong_kind(key);
  return *record;
}

void CommandArgs::wrong_kind(std::string_view key) const {
  common::logger(kLogTarget)->critical("command body read argument `{}` against its declaration", key);
  // `abort` runs no destructors or exit handlers, so the message has to be flushed first or it
  // could be lost.
  common::flush_logs();
  std::abort();
}

namespace {

// The stored alternative, or none for an optional parameter left out.
template <class T>
std::optional<T> optional_of(const CommandArgs::Value& value) {
  if (const auto* present = std::get_if<T>(&value)) return *present;
  return std::nullopt;
}

}  // namespace

const std::string& CommandArgs::text(std::string_view key) const {
  // `std::get` relies on the slot holding the alternative `read_value` picks for the kind. The
  // reference points into this object and must not outlive it.
  return std::get<std::string>(find(key, ArgKind::kText));
}

std::optional<std::string> CommandArgs::optional_text(std::string_view key) const {
  return optional_of<std::string>(find(key, ArgKind::kOptionalText));
}

std::int64_t CommandArgs::integer(std::string_view key) const {
  return std::get<std::int64_t>(find(key, ArgKind::kInteger));
}

std::uint64_t CommandArgs::unsigned_integer(std::string_view key) const {
  return std::get<std::uint64_t>(find(key, ArgKind::kUnsigned));
}

std::int32_t CommandArgs::i32(std::string_view key) const {
  return static_cast<std::int32_t>(std::get<std::int64_t>(find(key, ArgKind::kI32)));
}

std::uint32_t CommandArgs::u32(std::string_view key) const {
  return static_cast<std::uint32_t>(std::get<std::uint64_t>(find(key, ArgKind::kU32)));
}

double CommandArgs::number(std::string_view key) const { return std::get<double>(find(key, ArgKind::kNumber)); }

bool CommandArgs::boolean(std::string_view key) const { return std::get<bool>(find(key, ArgKind::kBoolean)); }

std::optional<bool> CommandArgs::optional_boolean(std::string_view key) const {
  return optional_of<bool>(find(key, ArgKind::kOptionalBoolean));
}

std::optional<std::int64_t> CommandArgs::optional_integer(std::string_view key) const {
  return optional_of<std::int64_t>(find(key, ArgKind::kOptionalInteger));
}

std::optional<std::uint64_t> CommandArgs::optional_unsigned(std::string_view key) const {
  return optional_of<std::uint64_t>(find(key, ArgKind::kOptionalUnsigned));
}

std::optional<std::vector<std::string>> CommandArgs::optional_texts(std::string_view key) const {
  // An empty list stays distinct from a missing one: the first gives an engaged optional, the
  // second nullopt.
  return optional_of<std::vector<std::string>>(find(key, ArgKind::kOptionalTexts));
}

const nlohmann::json& CommandArgs::value(std::string_view key) const {
  return std::get<nlohmann::json>(find(key, ArgKind::kAnyJson));
}

const CommandArgs::Choice& CommandArgs::choice(std::string_view key) const {
  return std::get<Choice>(find(key, ArgKind::kChoice));
}

std::optional<CommandArgs::Choice> CommandArgs::optional_choice(std::string_view key) const {
  return optional_of<Choice>(find(key, ArgKind::kOptionalChoice));
}

}  // namespace tarvo::desktop

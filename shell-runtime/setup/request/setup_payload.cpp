/*
 * Converts the setup payload between its JSON text and the struct, and tells which payloads count
 * as guarded runs. Reading goes through a table of members whose positions select the struct field
 * to fill, with small typed readers that check a value's kind before taking it, and the first
 * error ends the read. Writing checks the paths first, builds the members in output order and
 * leaves out those whose absence the reader turns back into the same value.
 */
#include "shell-runtime/setup/request/setup_payload.hpp"

#include "common/json/json_reader.hpp"
#include "common/json/json_record.hpp"
#include "common/text/unicode.hpp"
#include "common/try.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <type_traits>

namespace tarvo::shell_runtime {
namespace {

using common::JsonError;
using common::JsonReader;

// Matched exactly, case included, when a payload is read. The writer does not consult these
// tables.
constexpr std::array<std::string_view, 4> kModes = {"full", "interactive-provision", "provision-only", "read-acls-only"};
constexpr std::array<std::string_view, 2> kRuntimes = {"legacy", "registered"};

tl::expected<std::string, JsonError> string_at(JsonReader& reader) {
  if (reader.peek() != common::JsonToken::kString) return tl::unexpected(reader.invalid_type(common::kExpectString));
  return reader.read_string();
}

// The null has to be consumed as well, or the reader would still stand on it when the next member
// is due.
tl::expected<std::optional<std::string>, JsonError> nullable_string_at(JsonReader& reader) {
  if (reader.peek() == common::JsonToken::kNull) {
    TRY(reader.skip_value());
    return std::optional<std::string>();
  }
  return std::optional<std::string>(TRY(string_at(reader)));
}

tl::expected<std::vector<std::string>, JsonError> strings_at(JsonReader& reader) {
  return common::read_list(reader, [](JsonReader& at) { return string_at(at); });
}

tl::expected<bool, JsonError> bool_at(JsonReader& reader) {
  if (reader.peek() != common::JsonToken::kBool) return tl::unexpected(reader.invalid_type(common::kExpectBool));
  return TRY(reader.read_value()).get<bool>();
}

// The table's size is deduced, so one function serves both word lists; a text outside the list
// fails with an error that names the allowed words.
template <std::size_t N>
tl::expected<std::string, JsonError> word_at(JsonReader& reader, const std::array<std::string_view, N>& words) {
  const std::string text = TRY(string_at(reader));
  for (std::string_view word : words) {
    if (word == text) return text;
  }
  return tl::unexpected(reader.locate(common::unknown_variant(text, words)));
}

// A number read by `read` (read_u16, read_u32), its error at the reader.
template <typename Read>
auto number_at(JsonReader& reader, std::string_view expected, Read read)
    -> tl::expected<typename std::invoke_result_t<Read, const nlohmann::json&>::value_type, JsonError> {
  // Two separate checks: a value that is no number fails here with `expected`, and a number that
  // `read` refuses fails below with the text from `read`, given its place in the input.
  if (reader.peek() != common::JsonToken::kNumber) return tl::unexpected(reader.invalid_type(expected));
  const auto value = TRY(reader.read_number());
  auto number = read(value);
  if (!number) return tl::unexpected(reader.locate(number.error()));
  return *number;
}

// `otel`: null, or an object whose string member `environment` is required.
tl::expected<std::optional<std::string>, JsonError> otel_at(JsonReader& reader) {
  if (reader.peek() == common::JsonToken::kNull) {
    TRY(reader.skip_value());
    return std::optional<std::string>();
  }
  static constexpr common::RecordField kFields[] = {{"environment"}};
  static constexpr common::RecordShape kShape{.name = "OtelSettings", .fields = kFields};
  std::string environment;
  // The field index is ignored because the shape has a single field.
  TRY(common::read_record(reader, kShape, [&](std::size_t, JsonReader& at) -> tl::expected<void, JsonError> {
    environment = TRY(string_at(at));
    return {};
  }));
  return std::optional<std::string>(std::move(environment));
}

}  // namespace

tl::expected<SetupPayload, JsonError> deserialize_setup_payload(std::string_view bytes) {
  // The order is part of the logic: a member's position here is the case number in the switch
  // below, so `version` is 0 and `refresh_only`, at 16, lands in default. A member inserted in the
  // middle shifts the later ones, and the cases must move with it. A `false` marks a member that
  // may be missing.
  static constexpr common::RecordField kFields[] = {
      {"version"},          {"offline_username"},          {"online_username"},       {"parvi_home"},
      {"command_cwd"},      {"read_roots"},                {"write_roots"},           {"deny_read_paths", false},
      {"deny_write_paths", false}, {"proxy_ports"},        {"allow_local_binding", false}, {"otel", false},
      {"real_user"},        {"user_profile", false},       {"mode", false},           {"runtime", false},
      {"refresh_only", false},
  };
  static constexpr common::RecordShape kShape{.name = "Payload", .fields = kFields};
  // Optional members that are missing keep the struct's initial values, so a payload without
  // `mode` and `runtime` reads as "full" and "legacy".
  SetupPayload payload;
  JsonReader reader(bytes);
  if (reader.peek() != common::JsonToken::kObject) return tl::unexpected(reader.invalid_type("struct Payload"));
  TRY(common::read_record(reader, kShape, [&](std::size_t field, JsonReader& at) -> tl::expected<void, JsonError> {
    switch (field) {
      case 0: payload.version = TRY(number_at(at, common::kExpectU32, common::read_u32)); break;
      case 1: payload.offline_username = TRY(string_at(at)); break;
      case 2: payload.online_username = TRY(string_at(at)); break;
      case 3: payload.parvi_home = TRY(string_at(at)); break;
      case 4: payload.command_cwd = TRY(string_at(at)); break;
      case 5: payload.read_roots = TRY(strings_at(at)); break;
      case 6: payload.write_roots = TRY(strings_at(at)); break;
      case 7: payload.deny_read_paths = TRY(strings_at(at)); break;
      case 8: payload.deny_write_paths = TRY(strings_at(at)); break;
      // One bad port fails the whole payload; no shortened list is kept.
      case 9:
        payload.proxy_ports =
            TRY(common::read_list(at, [](JsonReader& each) { return number_at(each, common::kExpectU16, common::read_u16); }));
        break;
      case 10: payload.allow_local_binding = TRY(bool_at(at)); break;
      case 11: payload.otel_environment = TRY(otel_at(at)); break;
      case 12: payload.real_user = TRY(string_at(at)); break;
      case 13: payload.user_profile = TRY(nullable_string_at(at)); break;
      case 14: payload.mode = TRY(word_at(at, kModes)); break;
      case 15: payload.runtime = TRY(word_at(at, kRuntimes)); break;
      default: payload.refresh_only = TRY(bool_at(at)); break;
    }
    return {};
  }));
  // Without this call, text after the closing brace would go unnoticed.
  TRY(reader.finish());
  return payload;
}

// An ordered_json keeps insertion order, where the plain json type sorts by key, so the order of
// these statements is the order in the output.
nlohmann::ordered_json setup_payload_leading_members(const SetupPayload& payload) {
  nlohmann::ordered_json json;
  json["version"] = payload.version;
  json["offline_username"] = payload.offline_username;
  json["online_username"] = payload.online_username;
  json["parvi_home"] = payload.parvi_home;
  json["command_cwd"] = payload.command_cwd;
  json["read_roots"] = payload.read_roots;
  json["write_roots"] = payload.write_roots;
  json["deny_read_paths"] = payload.deny_read_paths;
  json["deny_write_paths"] = payload.deny_write_paths;
  json["proxy_ports"] = payload.proxy_ports;
  json["allow_local_binding"] = payload.allow_local_binding;
  // An absent environment is written as an explicit null, which otel_at reads back as none. An
  // empty but present environment stays an object.
  json["otel"] = payload.otel_environment ? nlohmann::ordered_json{{"environment", *payload.otel_environment}}
                                          : nlohmann::ordered_json(nullptr);
  json["real_user"] = payload.real_user;
  return json;
}

tl::expected<std::string, std::string> write_setup_payload_json(const SetupPayload& payload) {
  // Paths are checked before anything is built because the dump at the end replaces invalid bytes,
  // and a path altered that way would name a different file or folder.
  auto valid = [](const std::string& path) { return common::is_valid_utf8(path); };
  auto all_valid = [&](const std::vector<std::string>& paths) { return std::all_of(paths.begin(), paths.end(), valid); };
  if (!valid(payload.parvi_home) || !valid(payload.command_cwd) || !all_valid(payload.read_roots) ||
      !all_valid(payload.write_roots) || !all_valid(payload.deny_read_paths) || !all_valid(payload.deny_write_paths) ||
      (payload.user_profile && !valid(*payload.user_profile))) {
    return tl::unexpected(std::string(kInvalidUtf8Path));
  }
  // The texts that are not paths come from this program or from the
  // operating system's account names; invalid bytes there are replaced.
  nlohmann::ordered_json json = setup_payload_leading_members(payload);
  // Left out and not written as null; the reader turns either form into an empty optional.
  if (payload.user_profile) json["user_profile"] = *payload.user_profile;
  json["mode"] = payload.mode;
  // The reader falls back to "legacy" when the member is missing, so leaving it out loses nothing.
  if (payload.runtime != "legacy") json["runtime"] = payload.runtime;
  json["refresh_only"] = payload.refresh_only;
  // An indent of -1 gives one compact line. The replace handler puts U+FFFD in place of invalid
  // bytes, where the default handler would throw.
  return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The refresh flag matters for "full" alone: "full" with refresh_only is not guarded, while
// "provision-only" with refresh_only still is. A mode text outside the known words counts as
// guarded.
bool is_guarded_setup(const SetupPayload& payload) {
  if (payload.mode == "read-acls-only") return false;
  return !(payload.mode == "full" && payload.refresh_only);
}

}  // namespace tarvo::shell_runtime

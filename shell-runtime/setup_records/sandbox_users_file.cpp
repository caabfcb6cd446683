#include "shell-runtime/setup_records/sandbox_users_file.hpp"

#include "common/json/json_reader.hpp"
#include "common/json/json_record.hpp"
#include "common/try.hpp"
#include "shell-runtime/sandbox_log/sandbox_log.hpp"
#include "shell-runtime/setup_records/setup_file.hpp"

#include <nlohmann/json.hpp>

namespace tarvo::shell_runtime {

namespace fs = std::filesystem;
using common::JsonError;
using common::JsonReader;

fs::path sandbox_users_file_path(const fs::path& parvi_home) {
  return parvi_home / ".sandbox-secrets" / std::string(kSandboxUsersFileName);
}

std::string sandbox_users_file_json(const SandboxUsersFile& users) {
  nlohmann::ordered_json file;
  file["version"] = users.version;
  file["offline"] = {{"username", users.offline.username}, {"password", users.offline.password}};
  file["online"] = {{"username", users.online.username}, {"password", users.online.password}};
  return file.dump(2);
}

tl::expected<SandboxUserRecord, JsonError> read_sandbox_user_record(JsonReader& reader) {
  static constexpr common::RecordField kFields[] = {{"username"}, {"password"}};
  static constexpr common::RecordShape kShape{.name = "SandboxUserRecord", .fields = kFields};
  SandboxUserRecord record;
  TRY(common::read_record(reader, kShape, [&](std::size_t field, JsonReader& at) -> tl::expected<void, JsonError> {
    (field == 0 ? record.username : record.password) = TRY(common::read_value_at(at, common::read_string));
    return {};
  }));
  return record;
}

tl::expected<SandboxUsersFile, JsonError> deserialize_sandbox_users_file(std::string_view text) {
  static constexpr common::RecordField kFields[] = {{"version"}, {"offline"}, {"online"}};
  static constexpr common::RecordShape kShape{.name = "SandboxUsersFile", .fields = kFields};
  SandboxUsersFile users;
  JsonReader reader(text);
  TRY(common::read_record(reader, kShape, [&](std::size_t field, JsonReader& at) -> tl::expected<void, JsonError> {
    switch (field) {
      case 0: users.version = TRY(common::read_value_at(at, common::read_u32)); break;
      case 1: users.offline = TRY(read_sandbox_user_record(at)); break;
      default: users.online = TRY(read_sandbox_user_record(at)); break;
    }
    return {};
  }));
  TRY(reader.finish());
  return users;
}

std::optional<SandboxUsersFile> read_sandbox_users_file(const fs::path& parvi_home) {
  auto bytes = read_setup_file(sandbox_users_file_path(parvi_home));
  if (!bytes) {
    sandbox_debug_log("sandbox users read failed: " + bytes.error().message, sandbox_log_folder(parvi_home));
    return std::nullopt;
  }
  if (!*bytes) return std::nullopt;
  static ParsedRecordMemo<SandboxUsersFile> parsed;
  if (auto known = parsed.find(**bytes)) return known;
  auto users = deserialize_sandbox_users_file(**bytes);
  if (!users) {
    sandbox_debug_log("sandbox users parse failed: " + users.error().message(), sandbox_log_folder(parvi_home));
    return std::nullopt;
  }
  parsed.keep(**bytes, *users);
  return std::move(*users);
}

}  // namespace tarvo::shell_runtime

#pragma once

// sandbox_users.json in <home>/.sandbox-secrets: the two sandbox accounts,
// each with its password sealed by the secret box and written as Base64.
// The setup program writes it (with "username" before "password" in each
// account); the runner reads it back, and never fails doing so: a missing
// file is no record, any other problem is no record and one debug line.

#include "common/json/json_errors.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::common {
class JsonReader;
}

namespace tarvo::shell_runtime {

inline constexpr std::string_view kSandboxUsersFileName = "sandbox_users.json";

// One account as the file keeps it: the password still sealed and encoded.
struct SandboxUserRecord {
  std::string username;
  std::string password;
};

struct SandboxUsersFile {
  std::uint32_t version = 0;
  SandboxUserRecord offline;
  SandboxUserRecord online;
};

std::filesystem::path sandbox_users_file_path(const std::filesystem::path& parvi_home);

// The file's eleven-line text.
std::string sandbox_users_file_json(const SandboxUsersFile& users);

// A record at the reader's cursor: an object ("username" and "password"
// required, others skipped, none twice) or an array of the two texts.
tl::expected<SandboxUserRecord, common::JsonError> read_sandbox_user_record(common::JsonReader& reader);

tl::expected<SandboxUsersFile, common::JsonError> deserialize_sandbox_users_file(std::string_view text);

std::optional<SandboxUsersFile> read_sandbox_users_file(const std::filesystem::path& parvi_home);

}  // namespace tarvo::shell_runtime

#pragma once

// What one run of the setup program is to do, as the runner hands it over:
// the setup payload, one JSON object carried as Base64, its writer (the
// runner's) and its reader (the setup program's).

#include "common/json/json_errors.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::shell_runtime {

inline constexpr std::uint32_t kSetupVersion = 1002;

struct SetupPayload {
  std::uint32_t version = 0;
  std::string offline_username;
  std::string online_username;
  std::string parvi_home;
  std::string command_cwd;
  std::vector<std::string> read_roots;
  std::vector<std::string> write_roots;
  std::vector<std::string> deny_read_paths;
  std::vector<std::string> deny_write_paths;
  std::vector<std::uint16_t> proxy_ports;
  bool allow_local_binding = false;
  std::optional<std::string> otel_environment;  // `otel` absent or null: none
  std::string real_user;
  std::optional<std::string> user_profile;
  std::string mode = "full";        // full, interactive-provision, provision-only, read-acls-only
  std::string runtime = "legacy";   // legacy, registered
  bool refresh_only = false;
};

// The payload in `bytes` (only white space may follow the object); a
// missing required member, a repeated one, a value of the wrong kind or a
// mode or runtime outside its words fail with the reader's text.
tl::expected<SetupPayload, common::JsonError> deserialize_setup_payload(std::string_view bytes);

inline constexpr std::string_view kInvalidUtf8Path = "path contains invalid UTF-8 characters";

// The members every writer of a payload puts first, in their order, from
// `version` to `real_user`.
nlohmann::ordered_json setup_payload_leading_members(const SetupPayload& payload);

// The payload as compact JSON, its 17 members in their fixed order;
// `user_profile` is left out when absent and `runtime` for the legacy
// runtime, `otel` is null without an environment. A path member that is
// not valid UTF-8 fails with kInvalidUtf8Path and nothing is written.
tl::expected<std::string, std::string> write_setup_payload_json(const SetupPayload& payload);

// Runs that hold the setup lock: the provisioning modes always, "full"
// unless it only refreshes.
bool is_guarded_setup(const SetupPayload& payload);

}  // namespace tarvo::shell_runtime

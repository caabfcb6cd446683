#pragma once

// The record a provisioning service keeps of the sandbox installation it
// made for a registered Core: a REG_SZ value "ProvisionedInstallation" of
// the machine's hive (the registry model, platform/registry), UTF-16 JSON
// of at most 8,192 bytes with its NUL. The shell programs only read it,
// afresh on every call, first under the registered Core's key, then under
// the service's own.

#include "platform/registry/registry.hpp"
#include "shell-runtime/runner/runner_error.hpp"

#include "common/json/json_errors.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::shell_runtime {

inline constexpr std::string_view kRegisteredCoreKey = "SOFTWARE\\Tarvo\\Shell\\WindowsSandboxService\\RegisteredCore";
inline constexpr std::string_view kSandboxServiceKey = "SOFTWARE\\Tarvo\\Shell\\WindowsSandboxService";
inline constexpr std::string_view kInstallationValueName = "ProvisionedInstallation";
inline constexpr std::size_t kInstallationRecordLimit = 8192;

enum class RuntimeAccountKind { kOffline, kOnline };

struct DesktopInstallation {
  bool created_parvi_home = false;
  std::string cache_home;
};

struct RuntimeAccountRegistration {
  bool cleanup_logon_pending = false;
  RuntimeAccountKind account = RuntimeAccountKind::kOffline;
  std::string user_sid;
  std::optional<std::string> alias_path;
};

struct RuntimeRegistration {
  std::string package_family;
  std::vector<RuntimeAccountRegistration> accounts;
  std::vector<std::string> metadata_roots;
  std::optional<std::string> ready_package;
  std::optional<std::string> retiring;  // also read under the name `cleanup`
};

struct InstallationRecord {
  std::string user_sid;
  std::string parvi_home;
  std::uint32_t session_id = 0;
  std::optional<DesktopInstallation> desktop_installation;
  std::optional<RuntimeRegistration> runtime;
};

tl::expected<InstallationRecord, common::JsonError> deserialize_installation_record(std::string_view text);

// The record under `key` of the machine's hive; none when the key or the
// value is missing.
tl::expected<std::optional<InstallationRecord>, RunnerError> read_installation_record(const platform::Registry& registry,
                                                                                      std::string_view key);

// The registered Core's record (which must carry its runtime), else the
// service's own, as it is.
tl::expected<std::optional<InstallationRecord>, RunnerError> load_installation_record(const platform::Registry& registry);

}  // namespace tarvo::shell_runtime

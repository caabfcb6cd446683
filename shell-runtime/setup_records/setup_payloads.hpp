#pragma once

// The two setup payloads the runner writes: the interactive provisioning of
// the sandbox accounts, and the access refresh before a command, which
// brings the folders' access lists up to the run's roots.

#include "shell-runtime/provisioning/provisioning_messages.hpp"
#include "shell-runtime/setup/request/setup_payload.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::shell_runtime {

inline constexpr std::string_view kOfflineSandboxUser = "TarvoShellOffline";
inline constexpr std::string_view kOnlineSandboxUser = "TarvoShellOnline";

// "interactive-provision" for the home itself: no roots, the offline
// network settings the orchestration chose, `otel` from the telemetry
// environment's name.
SetupPayload interactive_provisioning_payload(const std::filesystem::path& parvi_home, const std::string& real_user,
                                              const WindowsSandboxProvisioningSettings& network,
                                              const std::optional<std::string>& otel_environment);

struct RefreshRoots {
  std::vector<std::filesystem::path> read_roots;
  std::vector<std::filesystem::path> write_roots;
  std::vector<std::filesystem::path> deny_read_paths;
  std::vector<std::filesystem::path> deny_write_paths;
};

// "full" with `refresh_only` for one command's folder and roots;
// `user_profile` is $HOME when set and not empty, `runtime` "registered"
// when `registered_core` (registered_core_mode() for the runner).
SetupPayload access_refresh_payload(const std::filesystem::path& parvi_home, const std::filesystem::path& command_cwd,
                                    const RefreshRoots& roots, const WindowsSandboxProvisioningSettings& network,
                                    const std::string& real_user, bool registered_core);

}  // namespace tarvo::shell_runtime

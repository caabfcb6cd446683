/*
 * Fills in payload values for the setup program; nothing is written or launched here. Both public
 * functions start from common_payload, which sets what the two modes share, and then add their own
 * members. Members that neither step sets keep the defaults of SetupPayload, which is how a
 * provisioning payload comes to have empty root lists. Besides the arguments, the access refresh
 * also depends on HOME.
 */
#include "shell-runtime/setup_records/setup_payloads.hpp"

#include <cstdlib>

namespace tarvo::shell_runtime {
namespace {

namespace fs = std::filesystem;

SetupPayload common_payload(const fs::path& parvi_home, const std::string& real_user,
                            const WindowsSandboxProvisioningSettings& network) {
  SetupPayload payload;
  payload.version = kSetupVersion;
  payload.offline_username = kOfflineSandboxUser;
  payload.online_username = kOnlineSandboxUser;
  // The path's bytes are taken as they are: a home such as "/h\xff" is refused later, by
  // write_setup_payload_json.
  payload.parvi_home = parvi_home.string();
  payload.proxy_ports = network.proxy_ports;
  payload.allow_local_binding = network.allow_local_binding;
  payload.real_user = real_user;
  return payload;
}

std::vector<std::string> texts(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  out.reserve(paths.size());
  for (const auto& path : paths) out.push_back(path.string());
  return out;
}

}  // namespace

SetupPayload interactive_provisioning_payload(const fs::path& parvi_home, const std::string& real_user,
                                              const WindowsSandboxProvisioningSettings& network,
                                              const std::optional<std::string>& otel_environment) {
  SetupPayload payload = common_payload(parvi_home, real_user, network);
  payload.command_cwd = payload.parvi_home;
  payload.otel_environment = otel_environment;
  payload.mode = "interactive-provision";
  return payload;
}

SetupPayload access_refresh_payload(const fs::path& parvi_home, const fs::path& command_cwd, const RefreshRoots& roots,
                                    const WindowsSandboxProvisioningSettings& network, const std::string& real_user,
                                    bool registered_core) {
  SetupPayload payload = common_payload(parvi_home, real_user, network);
  payload.command_cwd = command_cwd.string();
  payload.read_roots = texts(roots.read_roots);
  payload.write_roots = texts(roots.write_roots);
  payload.deny_read_paths = texts(roots.deny_read_paths);
  payload.deny_write_paths = texts(roots.deny_write_paths);
  // Read from the environment at each call. When HOME is unset or empty, user_profile stays unset
  // and the written JSON has no such member, rather than an empty one.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') payload.user_profile = home;
  payload.mode = "full";
  if (registered_core) payload.runtime = "registered";
  payload.refresh_only = true;
  return payload;
}

}  // namespace tarvo::shell_runtime

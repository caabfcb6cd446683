#pragma once

// Before a command runs as a sandbox user: is this machine's sandbox in
// place and current for it? When the marker, the users file and both
// accounts are fine and the offline account's network settings match what
// the command needs, the chosen account's credentials come back at once.
// Otherwise the provisioning service is asked first and, where it is not
// available, tarvo-shell-setup is run from its checked place beside the
// runner (as root it provisions the machine's accounts and packet filter,
// otherwise the modelled ones); then the result is verified and the
// credentials loaded. Identical concurrent runs in one process share one
// helper run.

#include "shell-runtime/provisioning/provisioning_client.hpp"
#include "shell-runtime/root_plan/sandbox_run_checks.hpp"
#include "shell-runtime/setup/run/setup_failure.hpp"
#include "shell-runtime/setup_records/sandbox_credentials.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::shell_runtime {

inline constexpr std::string_view kSetupRequiredPrefix = "sandbox setup required: ";
inline constexpr std::string_view kMarkerMissingReason = "sandbox setup marker missing or incompatible";
inline constexpr std::string_view kUsersMissingReason = "sandbox users missing or incompatible with marker version";
inline constexpr std::string_view kAccountUnusableReason = "sandbox account is missing, disabled, or password expired";
inline constexpr std::string_view kPasswordStillExpiredError =
    "Sandbox account password is still expired after setup";
// With a registered Core only its sandbox service sets the sandbox up: no
// helper is started, and a setup still missing or out of date is refused.
inline constexpr std::string_view kRegisteredCoreNeedsService =
    "registered Core requires the sandbox service; retry service setup";
inline constexpr std::string_view kExtraProxyPortsVariable = "PARVI_WINDOWS_SANDBOX_PROXY_PORTS";
inline constexpr std::string_view kAllowLocalBindingVariable = "PARVI_NETWORK_ALLOW_LOCAL_BINDING";

// Where the setup helper and the provisioning service are found.
struct SetupPlaces {
  // The runner whose folder holds the helper and the manifest; the running
  // program when none.
  std::optional<std::filesystem::path> runner;
  // The provisioning service's places; the machine's when none.
  std::optional<ProvisioningOptions> provisioning;
};

struct OrchestratorRequest {
  const WindowsSandboxPolicy& policy;
  std::filesystem::path command_cwd;
  const std::map<std::string, std::string>& env;
  std::filesystem::path parvi_home;
  bool proxy_enforced = false;
  SetupPlaces places;
};

struct OrchestratorOutcome {
  SandboxCredentials credentials;
  std::vector<std::uint16_t> proxy_ports;
  bool allow_local_binding = false;
};

// The offline account's desired network settings for `env`: the loopback
// proxy ports of the proxy variables and the extra port list, ascending
// and without duplicates, and local binding only for the exact value "1".
WindowsSandboxProvisioningSettings desired_offline_settings(const std::map<std::string, std::string>& env);

// The requesting identity, "<host>\\<user>" as the setup helper resolves
// it, its failure given as a setup error.
tl::expected<std::string, SetupError> requesting_setup_user();

// "[3128, 8080]".
std::string port_list_text(const std::vector<std::uint16_t>& ports);

tl::expected<OrchestratorOutcome, SetupError> run_setup_orchestrator(const OrchestratorRequest& request,
                                                                     bool preserve_proxy_settings);

}  // namespace tarvo::shell_runtime

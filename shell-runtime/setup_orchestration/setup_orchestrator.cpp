/*
 * Decides whether the sandbox setup is current, renews it if not, and returns the credentials of
 * the account the command will use. run_setup_orchestrator settles the desired network settings
 * and asks setup_needed; a reason sends it to the provisioning service and, if that asks for a
 * fallback, to run_setup_helper. That path merges identical runs in this process, then takes the
 * home's lock and asks setup_needed again before launch_setup_helper starts anything. After either
 * path, verified_outcome loads the credentials afresh.
 */
#include "shell-runtime/setup_orchestration/setup_orchestrator.hpp"

#include "common/os_error.hpp"
#include "common/text/base64.hpp"
#include "platform/accounts/accounts.hpp"
#include "platform/session/named_lock.hpp"
#include "platform/session/program_path.hpp"
#include "shell-runtime/launch/helper_child.hpp"
#include "shell-runtime/launch/proxy_ports.hpp"
#include "shell-runtime/registered_core/package_identity.hpp"
#include "shell-runtime/sandbox_log/sandbox_log.hpp"
#include "shell-runtime/setup/request/setup_payload.hpp"
#include "shell-runtime/setup_orchestration/helper_launch.hpp"
#include "shell-runtime/setup_orchestration/in_flight_setups.hpp"
#include "shell-runtime/setup_orchestration/setup_errors.hpp"
#include "shell-runtime/setup_orchestration/setup_exit.hpp"
#include "shell-runtime/setup_records/setup_error_report.hpp"
#include "shell-runtime/setup_records/setup_marker_record.hpp"
#include "shell-runtime/setup_records/setup_payloads.hpp"

#include <unistd.h>

#include <algorithm>
#include <set>

namespace tarvo::shell_runtime {
namespace {

namespace fs = std::filesystem;

std::string_view trimmed(std::string_view text) {
  // Blank text gives an empty view, which extra_port then skips. The result points into the given
  // text and must not outlive it.
  const auto first = text.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n\v\f");
  return text.substr(first, last - first + 1);
}

// One piece of the extra port list: an optional "+", decimal digits, 1 to
// 65535; anything else is skipped.
std::optional<std::uint16_t> extra_port(std::string_view piece) {
  piece = trimmed(piece);
  // One sign is dropped, after trimming: "+8080" gives 8080, while "++80" and "+ 80" fail the
  // digit test below.
  if (piece.starts_with('+')) piece.remove_prefix(1);
  // Five characters keep value at 99999 or less, so the sum cannot overflow. Leading zeros count
  // towards the limit: "00080" gives 80, "000080" is skipped.
  if (piece.empty() || piece.size() > 5) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : piece) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + std::uint32_t(c - '0');
  }
  if (value == 0 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// Keeps an unset variable (none) apart from one set to an empty string.
std::optional<std::string> env_value(const std::map<std::string, std::string>& env, std::string_view name) {
  const auto found = env.find(std::string(name));
  if (found == env.end()) return std::nullopt;
  return found->second;
}

// Ports matter only while local binding is off on both sides: stored 3128 against desired 8080
// differs then, but counts as equal when both allow local binding. The lists are compared in
// order, which works for the ascending ones desired_offline_settings builds.
bool settings_differ(const SetupMarker& stored, const WindowsSandboxProvisioningSettings& desired) {
  if (stored.allow_local_binding != desired.allow_local_binding) return true;
  if (stored.allow_local_binding) return false;
  return stored.proxy_ports != desired.proxy_ports;
}

const char* flag_text(bool flag) { return flag ? "true" : "false"; }

// An account that is missing, locked or with an expired password; a query
// that fails counts as fine.
bool account_unusable(platform::AccountStore* accounts, std::string_view name) {
  if (accounts == nullptr) return false;
  const auto info = accounts->query_local_user_info(name);
  if (!info) return false;
  // An empty inner value means the query worked and found no such account.
  return !*info || (*info)->disabled || (*info)->password_expired;
}

// After a setup: an account that exists and still has an expired password.
bool password_still_expired(std::string_view name) {
  // Unlike account_unusable, a missing account gives false here, as do an unavailable store and a
  // failed query.
  auto accounts = platform::account_store();
  if (!accounts) return false;
  const auto info = (*accounts)->query_local_user_info(name);
  return info && *info && (*info)->password_expired;
}

// setup_needed fills exactly one of the two, so credentials may be dereferenced once reason is
// known to be empty.
struct Decision {
  std::optional<std::string> reason;  // none: setup is current
  std::optional<SandboxCredentials> credentials;
};

// The first check that fails names the reason, in the order marker, network settings, users file,
// accounts. A reason leads to a setup, whereas an error ends the whole run. This is not a pure
// query: it can delete the users file.
tl::expected<Decision, SetupError> setup_needed(const OrchestratorRequest& request, bool online,
                                                const std::optional<SetupMarker>& marker,
                                                const WindowsSandboxProvisioningSettings& desired) {
  if (!marker || marker->version != kSetupVersion) return Decision{std::string(kMarkerMissingReason), {}};
  // An online run skips this comparison, so changed proxy variables do not cause a setup for it.
  if (!online && settings_differ(*marker, desired)) {
    return Decision{"offline firewall settings changed (stored_ports=" + port_list_text(marker->proxy_ports) +
                        ", desired_ports=" + port_list_text(desired.proxy_ports) +
                        ", stored_allow_local_binding=" + flag_text(marker->allow_local_binding) +
                        ", desired_allow_local_binding=" + flag_text(desired.allow_local_binding) + ")",
                    {}};
  }
  auto credentials = load_sandbox_credentials(online, request.parvi_home);
  if (!credentials) return tl::unexpected(std::move(credentials).error());
  // The load itself worked but found no usable credentials, which a setup can mend; a failed load
  // was returned as an error above.
  if (!*credentials) return Decision{std::string(kUsersMissingReason), {}};
  auto accounts = platform::account_store();
  platform::AccountStore* store = accounts ? accounts->get() : nullptr;
  // Both accounts are checked, whichever one this run will use. The store pointer is borrowed from
  // accounts, which must stay alive until here; a null store makes both count as usable.
  if (account_unusable(store, kOfflineSandboxUser) || account_unusable(store, kOnlineSandboxUser)) {
    // The stored users go before the reason is returned, so the credentials of an unusable account
    // are not picked up again. If the deletion fails, no setup is started.
    if (auto deleted = delete_sandbox_users_file(request.parvi_home, kAccountUnusableReason); !deleted) {
      return tl::unexpected(std::move(deleted).error());
    }
    return Decision{std::string(kAccountUnusableReason), {}};
  }
  return Decision{std::nullopt, std::move(*credentials)};
}

// Held while a runner decides on and runs the setup of its home; the lock
// file lies in the home's sandbox folder, which must exist.
tl::expected<platform::NamedLock, SetupError> hold_setup_orchestration(const fs::path& sandbox_dir) {
  auto lock = platform::acquire_named_lock(sandbox_dir / "setup_orchestrator.lock", std::nullopt);
  if (!lock) {
    return tl::unexpected(SetupError::with_context("lock sandbox setup in " + sandbox_dir.string(),
                                                   SetupError(common::os_error_text(lock.error().os_error))));
  }
  return std::move(*lock);
}

// Called with the home's setup lock held and its sandbox folder already created. Success means
// that the helper exited with 0 and the home then passed the completeness check.
tl::expected<void, SetupError> launch_setup_helper(const OrchestratorRequest& request, const std::string& encoded) {
  const fs::path log_folder = sandbox_log_folder(request.parvi_home);
  const auto helper = setup_helper_path(request.places.runner);
  // Failing to clear the old report does not stop the launch. It is logged, and the false flag
  // later makes setup_exit_failure ignore the report, which could describe an earlier run.
  bool cleared = true;
  if (auto removed = remove_setup_error_report(request.parvi_home); !removed) {
    write_sandbox_log_line("setup orchestrator: failed to clear setup_error.json before launch: " + removed.error().full(),
                           log_folder);
    cleared = false;
  }
  // Chosen the same way as in setup_helper_path, so the helper and the folder given to
  // run_verified_helper belong to the same runner.
  const auto runner = request.places.runner ? request.places.runner : platform::running_executable();
  if (!helper || !runner) {
    return tl::unexpected(setup_failure(SetupErrorCode::OrchestratorHelperLaunchFailed,
                                        "failed to launch setup helper (non-elevated): " +
                                            std::string(kSetupHelperName) + " not found beside the runner"));
  }
  HelperLaunch launch{.program = *helper, .arguments = {}, .removed_variables = {}, .added_variables = {}};
  // The payload has to be attached before the start; when it fits neither as an argument nor as
  // chunks, nothing is launched.
  if (auto attached = attach_launch_payload_env(launch, encoded); !attached) {
    return tl::unexpected(SetupError(attached.error()));
  }
  write_sandbox_log_line("setup orchestrator: running " + helper->string() +
                             (::geteuid() == 0 ? " as root" : " unelevated (modelled accounts and packet filter)"),
                         log_folder);
  const auto exit_code = run_verified_helper(launch, runner->parent_path());
  // No exit code at all is a launch failure; a non-zero one below means that the helper ran and
  // failed, and its report may say why.
  if (!exit_code) {
    return tl::unexpected(setup_failure(SetupErrorCode::OrchestratorHelperLaunchFailed,
                                        "failed to launch setup helper (non-elevated): " + exit_code.error()));
  }
  if (*exit_code != 0) return tl::unexpected(setup_exit_failure(request.parvi_home, cleared, *exit_code));
  // Exit code 0 alone is not enough: a helper that stopped early without an error is caught here.
  if (!is_sandbox_setup_complete(request.parvi_home)) {
    return tl::unexpected(setup_failure(SetupErrorCode::OrchestratorHelperIncomplete, std::string(kHelperIncompleteText)));
  }
  // Only logged, because the setup itself stands; the next launch tries to clear the report again
  // before it starts.
  if (auto removed = remove_setup_error_report(request.parvi_home); !removed) {
    write_sandbox_log_line("setup orchestrator: failed to clear setup_error.json after success: " + removed.error().full(),
                           log_folder);
  }
  return {};
}

tl::expected<void, SetupError> run_setup_helper(const OrchestratorRequest& request, bool online,
                                                const WindowsSandboxProvisioningSettings& desired) {
  const fs::path sandbox_dir = sandbox_log_folder(request.parvi_home);
  // Must come before the lock is taken, since the lock file lies in this folder.
  if (const auto error = create_sandbox_log_folder(sandbox_dir)) {
    return tl::unexpected(setup_failure(SetupErrorCode::OrchestratorSandboxDirCreateFailed,
                                        "failed to create sandbox dir " + sandbox_dir.string() + ": " + error.message()));
  }
  auto user = requesting_setup_user();
  if (!user) return tl::unexpected(std::move(user).error());
  const SetupPayload payload = interactive_provisioning_payload(request.parvi_home, *user, desired, std::nullopt);
  auto json = write_setup_payload_json(payload);
  if (!json) {
    return tl::unexpected(setup_failure(SetupErrorCode::OrchestratorPayloadSerializeFailed,
                                        "failed to serialize elevation payload: " + json.error()));
  }
  // The encoded text is both the merge key and the payload handed to the helper, so calls merge
  // only when their payloads are identical byte for byte.
  const std::string encoded = common::base64_encode(*json);
  return run_merged_setup(encoded, [&]() -> tl::expected<void, SetupError> {
    // Runners of one home that start together would each run the helper,
    // and each run gives the accounts new passwords: one runner's helper
    // would undo the credentials another has just read. The first sets up;
    // the others wait for it here and then find the setup current.
    auto held = hold_setup_orchestration(sandbox_dir);
    if (!held) return tl::unexpected(std::move(held).error());
    // The marker is read again under the lock, because the one run_setup_orchestrator read may be
    // older than a setup another runner has just finished.
    auto decision = setup_needed(request, online, read_setup_marker(request.parvi_home), desired);
    if (!decision) return tl::unexpected(std::move(decision).error());
    // Success without a launch: the setup became current during the wait. The credentials found
    // here are dropped, and verified_outcome loads them again.
    if (!decision->reason) return {};
    return launch_setup_helper(request, encoded);
  });
}

// Looks at the accounts and the users file anew after a setup, so a service or helper that
// reported success still has to have left usable credentials. The ports and the binding flag
// returned are the desired ones, not values read back.
tl::expected<OrchestratorOutcome, SetupError> verified_outcome(const OrchestratorRequest& request, bool online,
                                                               const WindowsSandboxProvisioningSettings& desired,
                                                               bool registered_core) {
  for (const auto name : {kOfflineSandboxUser, kOnlineSandboxUser}) {
    if (password_still_expired(name)) {
      return tl::unexpected(SetupError(std::string(kPasswordStillExpiredError)));
    }
  }
  auto credentials = load_sandbox_credentials(online, request.parvi_home);
  if (!credentials) return tl::unexpected(std::move(credentials).error());
  if (!*credentials) {
    // The flag only picks the message: with a registered Core the user is pointed to the service,
    // otherwise to a rerun of the setup.
    if (registered_core) return tl::unexpected(SetupError(std::string(kRegisteredCoreNeedsService)));
    return tl::unexpected(
        SetupError("Shell sandbox setup is missing or out of date; rerun the sandbox setup with elevation"));
  }
  return OrchestratorOutcome{std::move(**credentials), desired.proxy_ports, desired.allow_local_binding};
}

}  // namespace

WindowsSandboxProvisioningSettings desired_offline_settings(const std::map<std::string, std::string>& env) {
  // The set removes duplicates and sorts: a proxy variable with 8080 and an extra list "3128,8080"
  // end as 3128, 8080. The ascending order is what lets settings_differ compare lists directly.
  std::set<std::uint16_t> ports;
  for (const auto name : kProxyVariables) {
    if (auto value = env_value(env, name)) {
      if (auto port = loopback_proxy_port(*value)) ports.insert(*port);
    }
  }
  if (auto extra = env_value(env, kExtraProxyPortsVariable)) {
    std::string_view rest = *extra;
    for (;;) {
      const auto comma = rest.find(',');
      // Without a further comma substr takes the whole rest, so the last piece is parsed before
      // the loop ends. "3128, 8080,,x" adds 3128 and 8080 and skips the empty piece and the x.
      if (auto port = extra_port(rest.substr(0, comma))) ports.insert(*port);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  // An unset variable is an empty optional, which never equals "1", so local binding stays off.
  return {std::vector<std::uint16_t>(ports.begin(), ports.end()), env_value(env, kAllowLocalBindingVariable) == "1"};
}

tl::expected<std::string, SetupError> requesting_setup_user() {
  auto identity = requesting_setup_identity();
  // The runner error's causes are kept as layers, so the caller still sees why the lookup failed.
  if (!identity) return tl::unexpected(setup_error_of(identity.error()));
  return std::move(*identity);
}

// Used in the reason text for changed settings; an empty list gives "[]".
std::string port_list_text(const std::vector<std::uint16_t>& ports) {
  std::string text = "[";
  for (size_t i = 0; i < ports.size(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(ports[i]);
  }
  return text + "]";
}

// With preserve_proxy_settings a current marker's network settings are kept instead of being
// derived from the environment. An error from any step ends the run; the one thing tried in turn
// is the helper after the service.
tl::expected<OrchestratorOutcome, SetupError> run_setup_orchestrator(const OrchestratorRequest& request,
                                                                     bool preserve_proxy_settings) {
  const fs::path log_folder = sandbox_log_folder(request.parvi_home);
  const auto marker = read_setup_marker(request.parvi_home);
  const bool marker_current = marker && marker->version == kSetupVersion;
  // Network access with an enforced proxy still counts as offline, so such a run uses the offline
  // account and its port settings.
  const bool online = request.policy.network == protocol::NetworkAccess::kEnabled && !request.proxy_enforced;
  WindowsSandboxProvisioningSettings desired;
  // Desired settings copied from the marker cannot differ from it, so a changed environment causes
  // no setup here. With a missing or outdated marker there is nothing to preserve, and an offline
  // run takes its settings from the environment.
  if (preserve_proxy_settings && marker_current) {
    desired = {marker->proxy_ports, marker->allow_local_binding};
  } else if (!online) {
    desired = desired_offline_settings(request.env);
  }

  auto decision = setup_needed(request, online, marker, desired);
  if (!decision) return tl::unexpected(std::move(decision).error());
  // The quick way out: no reason means credentials are present, and neither service nor helper is
  // contacted.
  if (!decision->reason) {
    return OrchestratorOutcome{std::move(*decision->credentials), desired.proxy_ports, desired.allow_local_binding};
  }
  write_sandbox_log_line(std::string(kSetupRequiredPrefix) + *decision->reason, log_folder);

  // The listeners come from the environment, while the desired ports may come from the marker.
  // Ports outside the desired list are dropped so that the service is not given both: with 3128
  // stored and 3128 and 8080 in the environment, 8080 goes.
  WindowsSandboxProxyListeners listeners = collect_proxy_ports_from_env(request.env);
  const auto undesired = [&](std::uint16_t port) {
    return std::find(desired.proxy_ports.begin(), desired.proxy_ports.end(), port) == desired.proxy_ports.end();
  };
  std::erase_if(listeners.http_ports, undesired);
  std::erase_if(listeners.socks_ports, undesired);
  // Options given in the request replace the machine's, which are then not looked up.
  auto options = request.places.provisioning
                     ? tl::expected<ProvisioningOptions, RunnerError>(*request.places.provisioning)
                                      : machine_provisioning_options();
  if (!options) return tl::unexpected(setup_error_of(options.error()));
  // True sends the run on to the helper, false goes straight to verification, and an error ends it
  // without trying the helper.
  auto fall_back = provision_via_service(request.parvi_home, desired, std::move(listeners), *options);
  if (!fall_back) return tl::unexpected(setup_error_of(fall_back.error()));
  if (*fall_back) {
    // Checked on the helper path alone, and before the helper starts, so a policy refused here
    // leaves the setup unchanged by it.
    if (auto readable = require_root_read_for_elevated(request.policy.file_system, request.command_cwd); !readable) {
      return tl::unexpected(setup_error_of(readable.error()));
    }
    if (auto ran = run_setup_helper(request, online, desired); !ran) return tl::unexpected(std::move(ran).error());
  }
  return verified_outcome(request, online, desired, options->registered_core);
}

}  // namespace tarvo::shell_runtime

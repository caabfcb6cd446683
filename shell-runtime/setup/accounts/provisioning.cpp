#include "shell-runtime/setup/accounts/provisioning.hpp"

#include "otel/provider/one_counter.hpp"
#include "shell-runtime/setup/accounts/metric_tag.hpp"
#include "shell-runtime/setup/accounts/sandbox_accounts.hpp"
#include "shell-runtime/setup/accounts/sandbox_password.hpp"
#include "shell-runtime/setup/accounts/users_file.hpp"
#include "shell-runtime/setup/firewall/offline_network.hpp"
#include "shell-runtime/setup/run/setup_mutex.hpp"

#include <set>

namespace tarvo::shell_runtime {
namespace {

namespace fs = std::filesystem;

tl::unexpected<SetupError> coded(SetupErrorCode code, std::string message) {
  return tl::unexpected(setup_failure(code, std::move(message)));
}

// A coded failure passes unchanged; anything else gets `code` and `prefix`.
SetupError with_code(SetupError error, SetupErrorCode code, const std::string& prefix) {
  for (const auto& layer : error.layers()) {
    if (layer.failure) return error;
  }
  return setup_failure(code, prefix + error.full());
}

struct RepairState {
  bool on = false;
};

tl::expected<RepairState, SetupError> repair_state(platform::AccountStore& accounts, const SetupPayload& payload) {
  RepairState repair;
  for (const auto* name : {&payload.offline_username, &payload.online_username}) {
    auto info = accounts.query_local_user_info(*name);
    if (!info) return tl::unexpected(SetupError(info.error()));
    if (*info && (*info)->disabled) repair.on = true;
  }
  return repair;
}

// The accounts, their passwords and the users file. The file is staged
// before the passwords change and renamed in after, so that no moment
// leaves working passwords that no file holds.
tl::expected<void, SetupError> provision_users(const SetupPayload& payload, SetupLog& log, SetupMachine& machine,
                                               bool repair) {
  auto group = ensure_sandbox_group(*machine.accounts);
  if (!group) {
    const std::string line = "failed to create local group " + std::string(kSandboxGroup) + ": " + group.error().full();
    if (auto logged = append_log_record(log, line); !logged) return tl::unexpected(logged.error());
    return coded(SetupErrorCode::HelperUsersGroupCreateFailed, line);
  }
  if (auto logged = append_log_record(log, "ensuring sandbox users offline=" + payload.offline_username +
                                               " online=" + payload.online_username);
      !logged) {
    return tl::unexpected(logged.error());
  }
  auto offline_password = generate_sandbox_password();
  if (!offline_password) return tl::unexpected(SetupError(offline_password.error()));
  auto online_password = generate_sandbox_password();
  if (!online_password) return tl::unexpected(SetupError(online_password.error()));

  auto staged = stage_sandbox_users_file(payload.parvi_home, {payload.offline_username, *offline_password},
                                         {payload.online_username, *online_password});
  if (!staged) return tl::unexpected(staged.error());
  stop_here_for_test("users-file-staged");
  if (auto made = create_or_update_sandbox_users(
          *machine.accounts,
          {{payload.offline_username, *offline_password}, {payload.online_username, *online_password}}, repair, log);
      !made) {
    discard_sandbox_users_file(*staged);
    return tl::unexpected(made.error());
  }
  stop_here_for_test("passwords-set");
  return commit_sandbox_users_file(payload.parvi_home, *staged);
}

std::string authorized_list(const std::string& sid) { return "O:LSD:(A;;CC;;;" + sid + ")"; }

// The firewall chain, replaced whole, then read back: every rule must be
// there under its name and match the offline account.
tl::expected<void, SetupError> ensure_firewall_rules(const SetupPayload& payload, SetupLog& log,
                                                     platform::PacketFilter& filter, const std::string& sid,
                                                     std::uint32_t uid) {
  const auto chain = sandbox_chain(kFirewallChain);
  std::set<std::string> present;
  // Only local binding removes rules, and only then is what was there asked.
  if (payload.allow_local_binding) {
    auto before = filter.list_table(chain.family, chain.table);
    if (before) {
      for (const auto& name : platform::rule_comments(*before, chain.chain)) present.insert(name);
    }
  }
  const auto wanted_rules = offline_firewall_rules(payload.proxy_ports, payload.allow_local_binding);
  std::vector<platform::PacketRule> rules;
  for (const auto& wanted : wanted_rules) {
    auto expanded = firewall_packet_rules(wanted, uid);
    rules.insert(rules.end(), expanded.begin(), expanded.end());
  }
  if (auto replaced = filter.replace_chain(chain, rules); !replaced) {
    return coded(SetupErrorCode::HelperFirewallRuleCreateOrAddFailed,
                 "ensure offline network blocks failed: " + replaced.error());
  }
  auto listed = filter.list_table(chain.family, chain.table);
  if (!listed) {
    return coded(SetupErrorCode::HelperFirewallRuleVerifyFailed,
                 "LocalUserAuthorizedList (read-back) failed: " + listed.error());
  }
  const auto owners = listed_rule_owners(*listed, chain.chain);
  for (const auto& wanted : wanted_rules) {
    bool found = false;
    for (const auto& [name, owner] : owners) {
      if (name != wanted.name) continue;
      found = true;
      if (owner != std::to_string(uid)) {
        return coded(SetupErrorCode::HelperFirewallRuleVerifyFailed,
                     "offline firewall rule user scope mismatch: expected SID " + sid + ", got " +
                         authorized_list(owner.empty() ? std::string() : "S-1-22-1-" + owner));
      }
    }
    if (!found) {
      return coded(SetupErrorCode::HelperFirewallRuleVerifyFailed,
                   "offline firewall rule user scope mismatch: expected SID " + sid + ", got no rule " + wanted.name);
    }
    const std::string line = "firewall rule configured name=" + wanted.name + " protocol=" +
                             std::to_string(wanted.protocol) + " RemoteAddresses=" +
                             std::string(wanted.loopback ? kLoopbackAddresses : kNonLoopbackAddresses) +
                             " RemotePorts=" + wanted.remote_ports.value_or("*") +
                             " LocalUserAuthorizedList=" + authorized_list(sid);
    if (auto logged = append_log_record(log, line); !logged) {
      return coded(SetupErrorCode::HelperFirewallRuleCreateOrAddFailed,
                   "ensure offline network blocks failed: " + logged.error().full());
    }
  }
  if (payload.allow_local_binding) {
    for (const auto name : loopback_rule_names()) {
      if (!present.contains(std::string(name))) continue;
      if (auto logged = append_log_record(log, "firewall rule removed name=" + std::string(name)); !logged) {
        return coded(SetupErrorCode::HelperFirewallRuleCreateOrAddFailed,
                     "ensure offline proxy allowlist failed: " + logged.error().full());
      }
    }
  }
  return {};
}

tl::expected<std::uint64_t, std::string> install_offline_filters(platform::PacketFilter& filter, std::uint32_t uid) {
  std::vector<platform::PacketRule> rules;
  for (const auto& offline_filter : offline_filters()) {
    auto expanded = filter_packet_rules(offline_filter, uid);
    rules.insert(rules.end(), expanded.begin(), expanded.end());
  }
  if (auto replaced = filter.replace_chain(sandbox_chain(kFiltersChain), rules); !replaced) {
    return tl::unexpected("install offline filters failed: " + replaced.error());
  }
  return offline_filters().size();
}

FilterSetupOutcome install_and_report_filters(const SetupPayload& payload, SetupLog& log,
                                              platform::PacketFilter& filter, std::uint32_t uid) {
  FilterSetupOutcome outcome{payload.offline_username, std::nullopt, 0, false};
  const auto& account = payload.offline_username;
  try {
    auto installed = install_offline_filters(filter, uid);
    if (installed) {
      outcome.installed_filter_count = *installed;
      (void)append_log_record(log, "WFP setup succeeded for " + account + " with " + std::to_string(*installed) +
                                       " installed filters");
    } else {
      outcome.error = installed.error();
      outcome.failed = true;
      (void)append_log_record(log, "WFP setup failed for " + account + ": " + installed.error());
    }
  } catch (const std::exception& error) {
    outcome.error = std::string("panic: ") + error.what();
    outcome.failed = true;
    (void)append_log_record(log, "WFP setup panicked for " + account + ": " + error.what());
  }
  try {
    if (auto emitted = emit_filter_setup_metric(payload.parvi_home, payload.otel_environment, outcome); !emitted) {
      (void)append_log_record(log, "failed to emit WFP setup metric for " + account + ": " + emitted.error());
    }
  } catch (const std::exception& error) {
    (void)append_log_record(log, "WFP setup metric emission panicked for " + account + ": " + error.what());
  }
  return outcome;
}

tl::expected<void, SetupError> unlock_after_repair(const SetupPayload& payload, platform::AccountStore& accounts) {
  for (const auto* name : {&payload.offline_username, &payload.online_username}) {
    auto info = accounts.query_local_user_info(*name);
    if (!info) return tl::unexpected(SetupError(info.error()));
    if (!*info) return tl::unexpected(SetupError("sandbox user " + *name + " disappeared during repair"));
    if (auto unlocked = accounts.set_disabled(*name, false); !unlocked) {
      return tl::unexpected(SetupError(unlocked.error()));
    }
  }
  return {};
}

tl::expected<void, SetupError> provision_locked(const SetupPayload& payload, SetupLog& log, SetupMachine& machine) {
  auto repair = repair_state(*machine.accounts, payload);
  if (!repair) return tl::unexpected(repair.error());
  if (auto users = provision_users(payload, log, machine, repair->on); !users) {
    return tl::unexpected(with_code(std::move(users.error()), SetupErrorCode::HelperUserProvisionFailed,
                                    "provision sandbox users failed: "));
  }
  // System accounts are what display managers leave off their logon lists,
  // so the accounts are hidden from logon from their creation on.
  auto sid = machine.accounts->resolve_account_sid(payload.offline_username);
  if (!sid) {
    return coded(SetupErrorCode::HelperSidResolveFailed,
                 "resolve SID for offline user " + payload.offline_username + " failed: " + sid.error());
  }
  auto sid_text = platform::sid_to_string(*sid);
  if (!sid_text) return tl::unexpected(SetupError(sid_text.error()));
  const auto uid = posix_id_of_sid(*sid_text);
  if (!uid) {
    return coded(SetupErrorCode::HelperSidResolveFailed,
                 "resolve SID for offline user " + payload.offline_username + " failed: not a user: " + *sid_text);
  }
  if (auto rules = ensure_firewall_rules(payload, log, *machine.packet_filter, *sid_text, *uid); !rules) {
    return tl::unexpected(rules.error());
  }
  const auto outcome = install_and_report_filters(payload, log, *machine.packet_filter, *uid);
  // Without its filters the offline account could still reach what the
  // firewall chain lets through; the run must not look like a success.
  if (outcome.failed) {
    return coded(SetupErrorCode::HelperFirewallRuleCreateOrAddFailed, outcome.error.value_or("filters failed"));
  }
  if (repair->on) return unlock_after_repair(payload, *machine.accounts);
  return {};
}

}  // namespace

tl::expected<void, std::string> emit_filter_setup_metric(const fs::path& home,
                                                        const std::optional<std::string>& otel_environment,
                                                        const FilterSetupOutcome& outcome) {
  if (!otel_environment) return {};
  otel::OtelSettings settings;
  settings.environment = *otel_environment;
  settings.service_name = std::string(kSetupServiceName);
  settings.service_version = std::string(kSetupServiceVersion);
  settings.parvi_home = home.string();
  settings.metrics_exporter = otel::OtelExporterStatsig{};
  const auto users = current_user_names();
  otel::MetricTags tags{{"target_account", account_metric_tag(outcome.target_account, users)}};
  std::string_view counter = kFilterSetupSuccessMetric;
  if (outcome.failed) {
    counter = kFilterSetupFailureMetric;
    if (outcome.error) tags.emplace_back("message", account_metric_tag(*outcome.error, users));
  } else {
    tags.emplace_back("installed_filter_count", std::to_string(outcome.installed_filter_count));
  }
  auto sent = otel::send_one_counter(settings, counter, tags);
  if (sent) return {};
  if (sent.error().stage == otel::OneCounterError::Stage::SetUp) {
    return tl::unexpected("failed to initialize WFP setup metrics provider: " + sent.error().text);
  }
  return tl::unexpected(sent.error().text);
}

tl::expected<void, SetupError> provision_users_and_firewall(const SetupPayload& payload, SetupLog& log,
                                                            const fs::path& /*note_target*/, SetupMachine& machine) {
  auto lock = acquire_setup_mutex(std::nullopt);
  if (!lock) return tl::unexpected(lock.error());
  return provision_locked(payload, log, machine);
}

}  // namespace tarvo::shell_runtime

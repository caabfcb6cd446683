#pragma once

// The provisioning step of a setup run: the sandbox accounts, their group
// and fresh passwords, the users file, and the offline account's network
// blocks, all under the setup lock. Accounts found locked at the start stay
// locked until every block is in place.

#include "shell-runtime/runner/process_identity.hpp"
#include "shell-runtime/setup/request/setup_payload.hpp"
#include "shell-runtime/setup/run/setup_failure.hpp"
#include "shell-runtime/setup/run/setup_log.hpp"
#include "shell-runtime/setup/run/setup_machine.hpp"

#include <tl/expected.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::shell_runtime {

tl::expected<void, SetupError> provision_users_and_firewall(const SetupPayload& payload, SetupLog& log,
                                                            const std::filesystem::path& note_target,
                                                            SetupMachine& machine);

// How the filter installation went, for its log line and its metric.
struct FilterSetupOutcome {
  std::string target_account;
  std::optional<std::string> error;
  std::uint64_t installed_filter_count = 0;
  bool failed = false;
};

inline constexpr std::string_view kFilterSetupSuccessMetric = "parvi.windows_sandbox.wfp_setup_success";
inline constexpr std::string_view kFilterSetupFailureMetric = "parvi.windows_sandbox.wfp_setup_failure";
inline constexpr std::string_view kSetupServiceName = "tarvo-shell-setup";
inline constexpr std::string_view kSetupServiceVersion = kShellFamilyVersion;

// The metric of the filter installation, one counter to the metrics
// service; without `otel` there is none.
tl::expected<void, std::string> emit_filter_setup_metric(const std::filesystem::path& home,
                                                         const std::optional<std::string>& otel_environment,
                                                         const FilterSetupOutcome& outcome);

}  // namespace tarvo::shell_runtime

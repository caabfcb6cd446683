#pragma once

// How a failed sandbox setup is told from the setup program to the runner:
// the closed set of setup error codes both programs share, and the report
// file setup_error.json with its code and message.

#include "common/json/json_errors.hpp"
#include "common/json/json_reader.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::shell_runtime {

// The stored value is the index; "orchestrator_" codes are raised by the
// runner, "helper_" codes by the setup program.
enum class SetupErrorCode : std::uint8_t {
  OrchestratorSandboxDirCreateFailed,
  OrchestratorElevationCheckFailed,
  OrchestratorElevationRequired,
  OrchestratorPayloadSerializeFailed,
  OrchestratorHelperLaunchFailed,
  OrchestratorHelperLaunchCanceled,
  OrchestratorHelperExitNonzero,
  OrchestratorHelperReportReadFailed,
  OrchestratorHelperIncomplete,
  HelperRequestArgsFailed,
  HelperSandboxDirCreateFailed,
  HelperLogFailed,
  HelperUserProvisionFailed,
  HelperUsersGroupCreateFailed,
  HelperUserCreateOrUpdateFailed,
  HelperDpapiProtectFailed,
  HelperUsersFileWriteFailed,
  HelperSetupMarkerWriteFailed,
  HelperSidResolveFailed,
  HelperCapabilitySidFailed,
  HelperFirewallComInitFailed,
  HelperFirewallPolicyAccessFailed,
  HelperFirewallPolicyIneffective,
  HelperFirewallRuleCreateOrAddFailed,
  HelperFirewallRuleVerifyFailed,
  HelperReadAclHelperSpawnFailed,
  HelperSandboxLockFailed,
  HelperUnknownError,
};

inline constexpr std::size_t kSetupErrorCodeCount = 28;

// "helper_log_failed": the form in reports and failure texts.
std::string_view setup_error_code_name(SetupErrorCode code);
// "HelperLogFailed": the debug form.
std::string_view setup_error_code_debug_name(SetupErrorCode code);

// The code at the reader: its text, or an object whose one member, named by
// a code, is null; anything else fails with the reader's texts
// ("unknown variant `x`, expected one of `orchestrator_…`, …").
tl::expected<SetupErrorCode, common::JsonError> read_setup_error_code(common::JsonReader& reader);

// A setup failure carrying its code: its text is "<code name>: <message>".
struct SetupFailure {
  SetupErrorCode code;
  std::string message;

  std::string text() const;
  // SetupFailure { code: HelperLogFailed, message: "…" }
  std::string debug_text() const;
  bool operator==(const SetupFailure&) const = default;
};

struct SetupErrorReport {
  SetupErrorCode code;
  std::string message;

  bool operator==(const SetupErrorReport&) const = default;
};

// The report file: four lines, "{", the code, the message, "}", no line end
// after the last.
std::string setup_error_report_json(const SetupErrorReport& report);

// A report read back ("code" and "message" required, unknown members
// ignored, a repeated one refused).
tl::expected<SetupErrorReport, common::JsonError> read_setup_error_report(std::string_view text);

}  // namespace tarvo::shell_runtime

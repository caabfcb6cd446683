/*
 * Turns setup error codes into text and back, and writes and reads the JSON report that carries
 * one code with its message. One table, indexed by the code's numeric value, serves both
 * directions: the name functions index it directly, while reading searches it and casts the row
 * number back to a code. A report passes through read_setup_error_report, which hands its code
 * member to read_setup_error_code and returns the first error met. The table is constant, so the
 * functions share no mutable state.
 */
#include "shell-runtime/records/setup_error.hpp"

#include "common/json/json_record.hpp"
#include "common/json/json_writer.hpp"
#include "common/try.hpp"

#include <nlohmann/json.hpp>

#include <array>

namespace tarvo::shell_runtime {
namespace {

using common::JsonError;
using common::JsonReader;

// The views point at string literals, so the names handed out stay valid for the whole run.
struct CodeNames {
  std::string_view name;
  std::string_view debug;
};

// Row i must describe the enumerator with value i: HelperLogFailed has value 11 and its names
// stand in row 11. Nothing here checks the order, so a swapped pair would compile and silently
// exchange two codes. Too few rows would also compile, leaving empty names at the end.
constexpr std::array<CodeNames, kSetupErrorCodeCount> kNames{{
    {"orchestrator_sandbox_dir_create_failed", "OrchestratorSandboxDirCreateFailed"},
    {"orchestrator_elevation_check_failed", "OrchestratorElevationCheckFailed"},
    {"orchestrator_elevation_required", "OrchestratorElevationRequired"},
    {"orchestrator_payload_serialize_failed", "OrchestratorPayloadSerializeFailed"},
    {"orchestrator_helper_launch_failed", "OrchestratorHelperLaunchFailed"},
    {"orchestrator_helper_launch_canceled", "OrchestratorHelperLaunchCanceled"},
    {"orchestrator_helper_exit_nonzero", "OrchestratorHelperExitNonzero"},
    {"orchestrator_helper_report_read_failed", "OrchestratorHelperReportReadFailed"},
    {"orchestrator_helper_incomplete", "OrchestratorHelperIncomplete"},
    {"helper_request_args_failed", "HelperRequestArgsFailed"},
    {"helper_sandbox_dir_create_failed", "HelperSandboxDirCreateFailed"},
    {"helper_log_failed", "HelperLogFailed"},
    {"helper_user_provision_failed", "HelperUserProvisionFailed"},
    {"helper_users_group_create_failed", "HelperUsersGroupCreateFailed"},
    {"helper_user_create_or_update_failed", "HelperUserCreateOrUpdateFailed"},
    {"helper_dpapi_protect_failed", "HelperDpapiProtectFailed"},
    {"helper_users_file_write_failed", "HelperUsersFileWriteFailed"},
    {"helper_setup_marker_write_failed", "HelperSetupMarkerWriteFailed"},
    {"helper_sid_resolve_failed", "HelperSidResolveFailed"},
    {"helper_capability_sid_failed", "HelperCapabilitySidFailed"},
    {"helper_firewall_com_init_failed", "HelperFirewallComInitFailed"},
    {"helper_firewall_policy_access_failed", "HelperFirewallPolicyAccessFailed"},
    {"helper_firewall_policy_ineffective", "HelperFirewallPolicyIneffective"},
    {"helper_firewall_rule_create_or_add_failed", "HelperFirewallRuleCreateOrAddFailed"},
    {"helper_firewall_rule_verify_failed", "HelperFirewallRuleVerifyFailed"},
    {"helper_read_acl_helper_spawn_failed", "HelperReadAclHelperSpawnFailed"},
    {"helper_sandbox_lock_failed", "HelperSandboxLockFailed"},
    {"helper_unknown_error", "HelperUnknownError"},
}};

// The match is exact and case-sensitive, against the wire name only: "helper_log_failed" gives row
// 11 and so HelperLogFailed, while "HelperLogFailed" gives nullopt.
std::optional<SetupErrorCode> code_named(std::string_view name) {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i].name == name) return static_cast<SetupErrorCode>(i);
  }
  return std::nullopt;
}

// Lists the accepted names in table order, so the error text follows the table without a second
// list to maintain.
JsonError unknown_code(std::string_view text) {
  std::array<std::string_view, kSetupErrorCodeCount> accepted{};
  for (std::size_t i = 0; i < kNames.size(); ++i) accepted[i] = kNames[i].name;
  return common::unknown_variant(text, accepted);
}

}  // namespace

// The index is unchecked, so the code must be a declared enumerator, not an arbitrary number cast
// to the type.
std::string_view setup_error_code_name(SetupErrorCode code) { return kNames[static_cast<std::size_t>(code)].name; }

std::string_view setup_error_code_debug_name(SetupErrorCode code) {
  return kNames[static_cast<std::size_t>(code)].debug;
}

tl::expected<SetupErrorCode, JsonError> read_setup_error_code(JsonReader& reader) {
  switch (reader.peek()) {
    case common::JsonToken::kString: {
      const std::string text = TRY(reader.read_string());
      if (auto code = code_named(text)) return *code;
      return tl::unexpected(reader.locate(unknown_code(text)));
    }
    case common::JsonToken::kObject: {
      TRY(reader.begin_object());
      auto key = TRY(reader.next_member());
      // An empty object names no code and is refused as the wrong type, not as an unknown variant.
      if (!key) return tl::unexpected(reader.invalid_type(common::kExpectUnitVariant));
      const auto code = code_named(*key);
      if (!code) return tl::unexpected(reader.locate(unknown_code(*key)));
      // The type has to be checked before skip_value, which takes the value without reporting what
      // it was.
      if (reader.peek() != common::JsonToken::kNull) return tl::unexpected(reader.invalid_type("unit variant"));
      TRY(reader.skip_value());
      // A second member is refused even when the first was good, as in
      // {"helper_log_failed":null,"x":null}.
      if (auto more = TRY(reader.next_member())) return tl::unexpected(reader.locate(JsonError("expected `}`")));
      return *code;
    }
    case common::JsonToken::kEnd: return tl::unexpected(reader.expected_value());
    default: return tl::unexpected(reader.invalid_type(common::kExpectUnitVariant));
  }
}

std::string SetupFailure::text() const { return std::string(setup_error_code_name(code)) + ": " + message; }

// The message is written as a JSON string, so quotes and line breaks in it appear escaped; text()
// inserts it as it is.
std::string SetupFailure::debug_text() const {
  return "SetupFailure { code: " + std::string(setup_error_code_debug_name(code)) + ", message: " + common::write_json_string(message) +
         " }";
}

std::string setup_error_report_json(const SetupErrorReport& report) {
  return "{\n  \"code\": " + common::write_json_string(setup_error_code_name(report.code)) + ",\n  \"message\": " + common::write_json_string(report.message) +
         "\n}";
}

tl::expected<SetupErrorReport, JsonError> read_setup_error_report(std::string_view text) {
  static constexpr common::RecordField kFields[] = {{"code"}, {"message"}};
  static constexpr common::RecordShape kShape{.name = "SetupErrorReport", .fields = kFields};
  // The code here is only a placeholder, as the enum has no empty value; both members are
  // required, so a successful read replaces it.
  SetupErrorReport report{SetupErrorCode::HelperUnknownError, {}};
  JsonReader reader(text);
  // The field number is the position in kFields, so 0 is the code and 1 the message. Reordering
  // that list, or adding to it, means changing these branches too.
  TRY(common::read_record(reader, kShape, [&](std::size_t field, JsonReader& at) -> tl::expected<void, JsonError> {
    if (field == 0) {
      report.code = TRY(read_setup_error_code(at));
    } else {
      if (at.peek() != common::JsonToken::kString) return tl::unexpected(at.invalid_type(common::kExpectString));
      report.message = TRY(at.read_string());
    }
    return {};
  }));
  TRY(reader.finish());
  return report;
}

}  // namespace tarvo::shell_runtime

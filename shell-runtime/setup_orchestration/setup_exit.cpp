/*
 * Finds the setup helper next to the runner and turns its non-zero exit into a coded failure,
 * preferring the helper's own report to the bare status.
 */
#include "shell-runtime/setup_orchestration/setup_exit.hpp"

#include "platform/session/program_path.hpp"
#include "shell-runtime/launch/helper_lookup.hpp"
#include "shell-runtime/setup_records/setup_error_report.hpp"

namespace tarvo::shell_runtime {

std::optional<std::filesystem::path> setup_helper_path(const std::optional<std::filesystem::path>& runner) {
  const auto executable = runner ? runner : platform::running_executable();
  if (!executable) return std::nullopt;
  return find_helper_beside_executable(*executable, kSetupHelperName);
}

SetupError setup_exit_failure(const std::filesystem::path& parvi_home, bool report_cleared, int exit_code) {
  const std::string message = "setup helper exited with status Some(" + std::to_string(exit_code) + ")";
  // A report that could not be cleared may stem from an earlier run, so it is left unread and the
  // exit code alone is given.
  if (!report_cleared) return setup_failure(SetupErrorCode::OrchestratorHelperExitNonzero, message);
  auto report = read_setup_error_report(parvi_home);
  if (!report) {
    return setup_failure(SetupErrorCode::OrchestratorHelperReportReadFailed,
                         message + "; failed to read setup_error.json: " + report.error().full());
  }
  // The read succeeded; this asks whether there was a report at all.
  if (*report) return setup_failure((*report)->code, (*report)->message);
  return setup_failure(SetupErrorCode::OrchestratorHelperExitNonzero, message);
}

}  // namespace tarvo::shell_runtime

/*
 * Runs one setup and makes sure its failure leaves a trail before it is returned. The folder must
 * come first because the log is opened in it, and the log before the run because the run writes to
 * it. A failure in either of these two steps returns at once, without a log record or an error
 * report.
 */
#include "shell-runtime/setup/run/reporting_run.hpp"

#include "shell-runtime/setup/run/setup_log.hpp"
#include "shell-runtime/setup/run/setup_machine.hpp"
#include "shell-runtime/setup/run/setup_run.hpp"

#include <system_error>

namespace tarvo::shell_runtime {

tl::expected<void, SetupError> run_setup_with_report(const SetupPayload& payload) {
  const std::filesystem::path folder = std::filesystem::path(payload.parvi_home) / ".sandbox";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    return tl::unexpected(setup_failure(SetupErrorCode::HelperSandboxDirCreateFailed,
                                        "failed to create sandbox dir " + folder.string() + ": " + error.message()));
  }
  auto log = open_setup_log(folder, payload.mode);
  if (!log) {
    return tl::unexpected(setup_failure(SetupErrorCode::HelperLogFailed,
                                        "open log in " + folder.string() + " failed: " + log.error().text()));
  }
  auto machine = open_setup_machine();
  // A machine that fails to open is folded into the same result as a failed run, so both reach the
  // reporting below.
  tl::expected<void, SetupError> run = machine ? run_setup(payload, *log, folder, *machine)
                                               : tl::expected<void, SetupError>(tl::unexpected(machine.error()));
  if (run) return run;

  // Only the outermost message goes to the log; the report below is made from the whole error with
  // its layers.
  const std::string text = "setup error: " + run.error().text();
  (void)append_log_record(*log, text);
  write_setup_note(text, folder);
  // Replaced whole in every mode: a reader never meets a half-written report.
  if (auto written = write_setup_error_report(payload.parvi_home, report_for_failure(run.error())); !written) {
    const std::string failed = "setup error report write failed: " + written.error().text();
    (void)append_log_record(*log, failed);
    write_setup_note(failed, folder);
  }
  // The caller gets the run's own failure even when the report could not be written.
  return run;
}

}  // namespace tarvo::shell_runtime

/*
 * Entry point of the setup helper: reads the request, runs it, and turns the outcome into an exit
 * code of 0 or 1. Guarded requests go through guarded_run, which takes the setup lock and refuses
 * when a registered Core is in charge; others run directly. A failure is written to the setup log
 * where possible and then to stderr.
 */
#include "shell-runtime/setup/setup_main.hpp"

#include "common/text/unicode.hpp"
#include "shell-runtime/runner/process_identity.hpp"
#include "platform/registry/registry.hpp"
#include "shell-runtime/registered_core/installation_record.hpp"
#include "shell-runtime/setup/run/reporting_run.hpp"
#include "shell-runtime/setup/run/setup_log.hpp"
#include "shell-runtime/setup/run/setup_mutex.hpp"
#include "shell-runtime/setup/request/setup_request.hpp"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <system_error>

namespace tarvo::shell_runtime {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRegisteredCoreRefusal = "registered Core requires service-owned provisioning";

tl::expected<void, SetupError> guarded_run(const SetupPayload& payload) {
  // Waits without limit. The lock is taken before the checks and held until this function returns,
  // so what they find cannot be changed by another guarded run before this one is done.
  auto lock = acquire_setup_mutex(std::nullopt);
  if (!lock) return tl::unexpected(lock.error());
  if (payload.runtime == "registered" || registered_core_mode()) {
    return tl::unexpected(SetupError(kRegisteredCoreRefusal));
  }
  if (auto registry = platform::Registry::machine()) {
    auto record = load_installation_record(*registry);
    // A record that cannot be read refuses the run rather than counting as no record.
    if (!record) return tl::unexpected(SetupError(record.error().full()));
    if (*record && (*record)->runtime) {
      return tl::unexpected(
          SetupError("registered Core owns these sandbox accounts; helper provisioning is not permitted"));
    }
  }
  return run_setup_with_report(payload);
}

// The top-level line in the setup log of $PARVI_HOME; never changes the
// outcome.
void log_top_level_error(const SetupError& error, const std::string& mode) {
  const char* home = std::getenv("PARVI_HOME");
  // Without a usable home there is nowhere to log, and the error goes to stderr alone.
  if (home == nullptr || !common::is_valid_utf8(home)) return;
  const fs::path folder = fs::path(home) / ".sandbox";
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  // Opened by mode, so a failed "provision-only" run adds this line to the file its earlier
  // records went to.
  auto log = open_setup_log(folder, mode);
  if (!log) return;
  (void)append_log_record(*log, "top-level error: " + error.text());
}

}  // namespace

int setup_helper_main(const std::vector<std::string>& arguments, const std::vector<std::string>& environment) {
  // Stays empty when the request cannot be read; the error is then logged as for "provision-only",
  // in a file of the process's own.
  std::optional<std::string> mode;
  tl::expected<void, SetupError> result;
  auto payload = read_setup_request(arguments, environment);
  if (!payload) {
    result = tl::unexpected(payload.error());
  } else {
    mode = payload->mode;
    result = is_guarded_setup(*payload) ? guarded_run(*payload) : run_setup_with_report(*payload);
  }
  if (result) return 0;
  log_top_level_error(result.error(), mode.value_or("provision-only"));
  std::fprintf(stderr, "Error: %s\n", result.error().full().c_str());
  return 1;
}

}  // namespace tarvo::shell_runtime

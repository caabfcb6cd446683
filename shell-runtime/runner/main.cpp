// tarvo-shell-runtime: runs one shell command for the desktop program in the
// sandbox, started with "--run-as-windows-sandbox" and its launch request.

#include "common/logging/logging.hpp"
#include "otel/provider/providers.hpp"
#include "platform/process/start_report.hpp"
#include "platform/secret_box/secret_box.hpp"
#include "shell-runtime/runner/launch_payload_env.hpp"
#include "shell-runtime/runner/unified_exec.hpp"
#include "shell-runtime/runner/wrapper.hpp"
#include "shell-runtime/runner_io/kept_look_relay.hpp"
#include "shell-runtime/runner_io/session_looks.hpp"
#include "shell-runtime/setup_orchestration/setup_refresh.hpp"
#include "shell-runtime/stdio_bridge/stdio_bridge.hpp"

namespace {

constexpr std::string_view kRunnerServiceName = "tarvo-shell-runtime";
constexpr std::string_view kRunnerServiceVersion = "0.169.0";

// The process-wide metrics client the runner-result counter goes through;
// none when this build names no metrics service.
std::unique_ptr<tarvo::otel::OtelProviders> start_telemetry() {
  tarvo::otel::OtelSettings settings;
  settings.service_name = std::string(kRunnerServiceName);
  settings.service_version = std::string(kRunnerServiceVersion);
  settings.metrics_exporter = tarvo::otel::OtelExporterStatsig{};
  auto providers = tarvo::otel::build_otel_providers(settings);
  if (!providers) return nullptr;
  return std::move(*providers);
}

// The program's first steps, before the static objects of its libraries
// are made (about half a millisecond): the setup helper's start waits for
// the digest of its file, so the check begins here. Before it, as before
// any thread starts, the signals are blocked (every thread inherits the
// mask), the parent is watched, the descriptor on which the command's start
// is reported and the one on which the desktop asks for looks after each
// exchange (and the channel of the guard's kept look) are taken out of
// reach of what this program starts, and the
// environment is taken.
__attribute__((constructor(101))) void begin_setup_helper_check() {
  tarvo::shell_runtime::block_interrupts();
  tarvo::shell_runtime::watch_parent();
  tarvo::platform::take_start_report();
  tarvo::shell_runtime::take_session_look_channel();
  tarvo::shell_runtime::take_kept_look_channel();
  tarvo::shell_runtime::startup_environment();
  tarvo::shell_runtime::EarlySetupHelperCheck::begin();
}

}  // namespace

int main(int argc, char** argv) {
  // Every command runs the setup helper once its bytes match the
  // manifest: the check, begun before main, runs while the request is read
  // and the access plan worked out.
  const tarvo::shell_runtime::EarlySetupHelperCheck helper_check;
  // The sandbox user's password, sealed, is opened soon after.
  const tarvo::platform::SecretBoxPreparation secret_box;
  // The runner's standard error is the command's: only errors of its own
  // libraries go there unless TARVO_LOG asks for more.
  tarvo::common::init_logging({.stream = tarvo::common::LogStream::Stderr, .log_file = {}, .default_filter = "error"});
  const auto telemetry = start_telemetry();
  const auto exec = tarvo::shell_runtime::elevated_unified_exec();
  const int code = tarvo::shell_runtime::run_sandbox_runner(argc, argv, *exec);
  if (telemetry) tarvo::otel::shutdown_otel_providers_once(*telemetry);
  return code;
}

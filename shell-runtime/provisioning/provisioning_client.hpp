#pragma once

// The client of the sandbox provisioning service: finds the service in the
// service table, waits briefly while it starts, connects to its socket,
// proves that the socket is served by the service's own process (the
// peer's SO_PEERCRED pid against the table's), sends one request and reads
// one answer. The outcome: provisioned, not available (the caller falls
// back to the setup program, except in registered-Core mode), or an error.
// Everything runs on the calling thread under one deadline.
//
// No such service is installed with this system on Linux; one that
// registers itself in the service table (platform/services) and listens at
// <socket folder>/RuvoZO.ParviSandbox[.<family>] is what this talks to.

#include "shell-runtime/provisioning/provisioning_messages.hpp"
#include "shell-runtime/runner/runner_error.hpp"
#include "shell-runtime/runner_io/runner_result.hpp"

#include "platform/services/services.hpp"

#include <tl/expected.hpp>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace tarvo::shell_runtime {

inline constexpr std::string_view kServiceStoppedMetric = "parvi.windows_sandbox.service_stopped";
inline constexpr std::string_view kSandboxGroupChangedText = "sandbox group changed before authentication";
inline constexpr std::string_view kHelperFallbackRefused =
    "app runtime provisioning service is unavailable; refusing helper fallback";

struct ProvisioningOptions {
  std::filesystem::path model_folder;   // the service table and the registry model
  std::filesystem::path socket_folder;  // where the service's socket is
  std::chrono::milliseconds deadline{std::chrono::seconds(120)};
  std::chrono::milliseconds start_grace{std::chrono::seconds(5)};
  bool registered_core = false;
  // The process's metrics; empty when telemetry is not set up.
  CounterSink counters;
};

// The machine's folders (/var/lib/tarvo-shell and /run/tarvo-shell as root,
// the user's state folder and $XDG_RUNTIME_DIR/tarvo-shell otherwise), the
// fixed times and registered_core_mode().
tl::expected<ProvisioningOptions, RunnerError> machine_provisioning_options();

// "ParviSandboxService[.<package name>]" and "RuvoZO.ParviSandbox[.<family>]".
tl::expected<std::string, RunnerError> provisioning_service_name();
tl::expected<std::string, RunnerError> provisioning_pipe_name();

// The service's row; a stopped service is counted in kServiceStoppedMetric
// first when there are metrics.
tl::expected<platform::ServiceStatus, RunnerError> query_provisioning_service(const ProvisioningOptions& options);

// True: fall back to the setup program. False: the service provisioned the
// sandbox. A service that does not answer by the deadline, or whose socket
// goes away, reads as unavailable, and so does an answer of another protocol
// version; on the new connection the service asks for when its sandbox group
// changed, the failed wait is the error ("wait for sandbox provisioning
// response: ...").
tl::expected<bool, RunnerError> provision_via_service(const std::filesystem::path& parvi_home,
                                                      WindowsSandboxProvisioningSettings settings,
                                                      WindowsSandboxProxyListeners listeners,
                                                      const ProvisioningOptions& options);

}  // namespace tarvo::shell_runtime

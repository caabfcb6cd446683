#include "shell-runtime/provisioning/provisioning_client.hpp"

#include "common/text/unicode.hpp"
#include "platform/files/model_state.hpp"
#include "platform/registry/registry.hpp"
#include "platform/unix_socket.hpp"
#include "shell-runtime/registered_core/package_identity.hpp"
#include "shell-runtime/runner/process_identity.hpp"
#include "shell-runtime/runner_io/runner_frames.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>
#include <variant>

namespace tarvo::shell_runtime {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kPoll = std::chrono::milliseconds(25);
constexpr const char* kServiceName = "ParviSandboxService";
constexpr const char* kPipeName = "RuvoZO.ParviSandbox";

// What an I/O failure beneath an error means for the fall-back decision.
enum class IoKind { kNone, kTimedOut, kEndOfStream, kPipeGone };

struct ClientError {
  RunnerError error;
  IoKind io = IoKind::kNone;
  int os_code = 0;
};

tl::unexpected<ClientError> fail(RunnerError error, IoKind io = IoKind::kNone, int os_code = 0) {
  return tl::unexpected(ClientError{std::move(error), io, os_code});
}

ClientError under(std::string context, ClientError cause) {
  cause.error = RunnerError::with_context(std::move(context), cause.error);
  return cause;
}

struct Unavailable {};

// Closes the socket on every path.
struct Socket {
  platform::OwnedFd fd;
};

IoKind io_kind_of(std::string_view text) {
  if (text == kFrameWaitTimedOut) return IoKind::kTimedOut;
  if (text == std::strerror(EPIPE) || text == std::strerror(ECONNRESET) || text == std::strerror(ENOTCONN)) {
    return IoKind::kPipeGone;
  }
  if (text == "failed to fill whole buffer") return IoKind::kEndOfStream;
  return IoKind::kNone;
}

tl::expected<platform::ServiceStatus, ClientError> query_service(const ProvisioningOptions& options);

std::string reason_name(std::uint32_t reason) {
  static constexpr const char* kNames[] = {"no_stop_recorded", "stop_requested",     "shutdown",
                                           "owner_removed",    "startup_failed",     "broker_failed",
                                           "registration_interrupted"};
  return reason >= 1 && reason <= 7 ? kNames[reason - 1] : "unknown";
}

std::uint64_t last_stop(const ProvisioningOptions& options, const std::string& service) {
  const platform::Registry registry(options.model_folder);
  auto value = registry.get_value(platform::RegistryHive::kLocalMachine,
                                  "SYSTEM\\CurrentControlSet\\Services\\" + service, "ParviLastStop",
                                  platform::kRegQword, 8);
  if (!value || value->data.size() != 8) return 0;
  std::uint64_t stop = 0;
  for (int i = 7; i >= 0; --i) stop = (stop << 8) | static_cast<unsigned char>(value->data[i]);
  return stop;
}

// Counted only when the service stayed stopped with the same exit codes
// and the same stop record across two readings, so that a service starting
// meanwhile is not reported.
void report_stop(const ProvisioningOptions& options, const platform::ServiceStatus& first) {
  auto name = provisioning_service_name();
  if (!name) return;
  const std::uint64_t stop = last_stop(options, *name);
  const platform::ServiceTable table(options.model_folder);
  auto again = table.query_status(*name);
  if (!again || again->state != platform::kServiceStopped || again->win32_exit_code != first.win32_exit_code ||
      again->service_exit_code != first.service_exit_code) {
    return;
  }
  if (last_stop(options, *name) != stop) return;
  char hresult[16];
  std::snprintf(hresult, sizeof hresult, "0x%08x", static_cast<unsigned>(stop & 0xffffffffu));
  (void)options.counters(kServiceStoppedMetric, {{"last_reported_reason", reason_name(static_cast<std::uint32_t>(stop >> 32))},
                                                 {"last_reported_hresult", hresult},
                                                 {"win32_exit_code", std::to_string(first.win32_exit_code)},
                                                 {"service_exit_code", std::to_string(first.service_exit_code)}});
}

tl::expected<platform::ServiceStatus, ClientError> query_service(const ProvisioningOptions& options) {
  auto name = provisioning_service_name();
  if (!name) return fail(name.error());
  const platform::ServiceTable table(options.model_folder);
  auto status = table.query_status(*name);
  if (!status) {
    return fail(RunnerError::with_context("open sandbox provisioning service", status.error().text), IoKind::kNone,
                status.error().code);
  }
  if (status->state == platform::kServiceStopped && options.counters) report_stop(options, *status);
  return *status;
}

// One connection attempt: the connected socket, or the errno.
tl::expected<platform::OwnedFd, int> try_connect(const fs::path& path) {
  auto connected = platform::try_connect_unix_socket(path);
  if (!connected) return tl::unexpected(connected.error());
  const int flags = ::fcntl(connected->fd(), F_GETFL);
  if (flags < 0 || ::fcntl(connected->fd(), F_SETFL, flags & ~O_NONBLOCK) != 0) return tl::unexpected(errno);
  return std::move(*connected);
}

void sleep_at_most(Clock::time_point until, Clock::duration most) {
  const auto left = until - Clock::now();
  if (left > Clock::duration::zero()) std::this_thread::sleep_for(std::min<Clock::duration>(left, most));
}

tl::expected<std::variant<Socket, Unavailable>, ClientError> connect_provisioning_pipe(
    const ProvisioningOptions& options, Clock::time_point deadline) {
  using Result = std::variant<Socket, Unavailable>;
  const auto start_deadline = std::min(Clock::now() + options.start_grace, deadline);
  auto pipe = provisioning_pipe_name();
  if (!pipe) return fail(pipe.error());
  const fs::path path = options.socket_folder / *pipe;
  while (true) {
    auto status = query_service(options);
    if (!status) {
      if (status.error().os_code == platform::kServiceDoesNotExist || status.error().os_code == 1072) {
        return Result(Unavailable{});
      }
      return tl::unexpected(std::move(status).error());
    }
    if (status->state == platform::kServiceRunning) {
      auto connected = try_connect(path);
      if (connected) return Result(Socket{std::move(*connected)});
      const int error = connected.error();
      if (error == ENOENT || error == ECONNREFUSED) return Result(Unavailable{});
      if (error != EAGAIN) {
        return fail(RunnerError::with_context("open sandbox provisioning pipe", std::strerror(error)), IoKind::kNone,
                    error);
      }
      // Busy: the listener's queue is full until the deadline.
      if (Clock::now() >= deadline) return Result(Unavailable{});
      sleep_at_most(deadline, kPoll);
      continue;
    }
    if (status->state == platform::kServiceStartPending) {
      if (Clock::now() >= start_deadline) return Result(Unavailable{});
      sleep_at_most(start_deadline, kPoll);
      continue;
    }
    return Result(Unavailable{});
  }
}

// A peer that went away must not end the process with SIGPIPE.
tl::expected<void, std::string> write_frame_quietly(int fd, std::string_view body) {
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
  auto written = write_runner_frame(fd, body);
  const timespec no_wait{0, 0};
  while (sigtimedwait(&pipe_signal, nullptr, &no_wait) == SIGPIPE) {
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return written;
}

tl::expected<SandboxProvisioningResponse, ClientError> read_provisioning_response(int fd, Clock::time_point deadline) {
  const std::string read_context = "read sandbox provisioning response";
  auto frame = read_runner_frame_until(fd, deadline);
  if (!frame) {
    return tl::unexpected(under("wait for sandbox provisioning response",
                                ClientError{RunnerError(frame.error()), io_kind_of(frame.error())}));
  }
  auto message = deserialize_provisioning_payload(*frame);
  if (!message) return fail(RunnerError::with_context(read_context, message.error().message()));
  if (message->version != kProvisioningProtocolVersion) {
    return SandboxProvisioningResponse{ProvisioningStatus::kUnavailable, {}};
  }
  const auto* response = std::get_if<ProvisionSandboxResponse>(&message->message);
  if (response == nullptr) return fail(RunnerError("unexpected sandbox provisioning response message"));
  return response->payload;
}

tl::expected<SandboxProvisioningResponse, ClientError> exchange_provisioning_request(
    int fd, const FramedProvisioningMessage& request, const ProvisioningOptions& options, Clock::time_point deadline) {
  const std::string authenticate = "authenticate provisioning pipe server";
  const auto peer = platform::peer_credentials(fd);
  if (!peer) {
    return fail(RunnerError::with_context(
        authenticate, RunnerError::with_context("identify provisioning pipe server", std::strerror(errno))));
  }
  auto status = query_service(options);
  if (!status) return tl::unexpected(under(authenticate, std::move(status).error()));
  if (peer->pid <= 0 || static_cast<std::uint32_t>(peer->pid) != status->process_id || status->process_id == 0 ||
      status->state != platform::kServiceRunning) {
    return fail(RunnerError::with_context(authenticate, "the provisioning pipe server does not match the running service"));
  }
  if (Clock::now() >= deadline) {
    return fail(RunnerError("sandbox provisioning deadline expired before sending request"), IoKind::kTimedOut);
  }
  const std::string body = serialize_provisioning_body(request);
  if (auto written = write_frame_quietly(fd, body); !written) {
    return tl::unexpected(
        under("send sandbox provisioning request", ClientError{RunnerError(written.error()), io_kind_of(written.error())}));
  }
  return read_provisioning_response(fd, deadline);
}

tl::expected<SandboxProvisioningResponse, ClientError> retry_provisioning_after_group_change(
    const FramedProvisioningMessage& request, const ProvisioningOptions& options, Clock::time_point deadline) {
  while (true) {
    auto connected = connect_provisioning_pipe(options, deadline);
    if (!connected) return tl::unexpected(std::move(connected).error());
    if (auto* socket = std::get_if<Socket>(&*connected)) {
      return exchange_provisioning_request(socket->fd.fd(), request, options, deadline);
    }
    if (Clock::now() >= deadline) return fail(RunnerError("refreshed sandbox service pipe is unavailable"));
    std::this_thread::sleep_for(kPoll);
  }
}

bool means_unavailable(const ClientError& error) {
  return error.io != IoKind::kNone;
}

tl::expected<bool, RunnerError> unavailable(const ProvisioningOptions& options) {
  if (options.registered_core) return tl::unexpected(RunnerError(std::string(kHelperFallbackRefused)));
  return true;
}

std::string runtime_socket_folder() {
  if (::geteuid() == 0) return "/run/tarvo-shell";
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && *runtime == '/') return std::string(runtime) + "/tarvo-shell";
  return "/run/user/" + std::to_string(::geteuid()) + "/tarvo-shell";
}

}  // namespace

tl::expected<ProvisioningOptions, RunnerError> machine_provisioning_options() {
  auto folder = platform::machine_model_folder();
  if (!folder) return tl::unexpected(RunnerError("no state folder for the service table"));
  ProvisioningOptions options;
  options.model_folder = *folder;
  options.socket_folder = runtime_socket_folder();
  options.registered_core = registered_core_mode();
  return options;
}

tl::expected<std::string, RunnerError> provisioning_service_name() {
  auto family = sandbox_package_family();
  if (!family) return tl::unexpected(std::move(family).error());
  if (!*family) return std::string(kServiceName);
  const auto split = (*family)->rfind('_');
  if (split == std::string::npos) return tl::unexpected(RunnerError("invalid package family"));
  return std::string(kServiceName) + "." + (*family)->substr(0, split);
}

tl::expected<std::string, RunnerError> provisioning_pipe_name() {
  auto family = sandbox_package_family();
  if (!family) return tl::unexpected(std::move(family).error());
  if (!*family) return std::string(kPipeName);
  return std::string(kPipeName) + "." + **family;
}

tl::expected<platform::ServiceStatus, RunnerError> query_provisioning_service(const ProvisioningOptions& options) {
  auto status = query_service(options);
  if (!status) return tl::unexpected(std::move(status).error().error);
  return *status;
}

tl::expected<bool, RunnerError> provision_via_service(const fs::path& parvi_home,
                                                      WindowsSandboxProvisioningSettings settings,
                                                      WindowsSandboxProxyListeners listeners,
                                                      const ProvisioningOptions& options) {
  if (std::getenv("RUVOZO_FEDERATION_RULE_ID") != nullptr || std::getenv("RUVOZO_IDENTITY_TOKEN_FILE") != nullptr) {
    return unavailable(options);
  }
  std::error_code error;
  fs::path home = fs::canonical(parvi_home, error);
  if (error) home = parvi_home;
  if (!common::is_valid_utf8(home.string())) return tl::unexpected(RunnerError("sandbox provisioning home is not valid UTF-8"));
  FramedProvisioningMessage request{
      kProvisioningProtocolVersion,
      ProvisionSandboxRequest{{home.string(), options.registered_core, false, std::move(settings), std::move(listeners)}}};
  const auto deadline = Clock::now() + options.deadline;

  auto connected = connect_provisioning_pipe(options, deadline);
  if (!connected) return tl::unexpected(std::move(connected).error().error);
  auto* socket = std::get_if<Socket>(&*connected);
  if (socket == nullptr) return unavailable(options);
  auto reply = exchange_provisioning_request(socket->fd.fd(), request, options, deadline);
  socket->fd.reset();
  if (!reply) {
    if (means_unavailable(reply.error())) return unavailable(options);
    return tl::unexpected(std::move(reply).error().error);
  }
  if (reply->status == ProvisioningStatus::kError && reply->message == kSandboxGroupChangedText) {
    reply = retry_provisioning_after_group_change(request, options, deadline);
    if (!reply) return tl::unexpected(std::move(reply).error().error);
  }
  switch (reply->status) {
    case ProvisioningStatus::kOk: return false;
    case ProvisioningStatus::kUnavailable: return unavailable(options);
    default: return tl::unexpected(RunnerError(reply->message));
  }
}

}  // namespace tarvo::shell_runtime

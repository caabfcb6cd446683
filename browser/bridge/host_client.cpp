#include "browser/bridge/host_client.hpp"

#include "browser/bridge/bridge_files.hpp"
#include "browser/bridge/browser_runtime_dir.hpp"
#include "browser/bridge/host_process_check.hpp"
#include "common/text/unicode.hpp"
#include "platform/unix_socket.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

namespace tarvo::browser {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kSlice{25};
constexpr milliseconds kCancelWriteLimit{200};
constexpr std::uint64_t kCancelDeadlineMs = 200;
constexpr std::size_t kReadChunk = 8192;

std::atomic<std::uint64_t> g_request_counter{0};

BrowserError io_error(int error) { return BrowserError::io(std::strerror(error)); }

milliseconds slice_until(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
  return std::clamp(left, milliseconds(0), kSlice);
}

std::optional<Endpoint> read_host_endpoint(const fs::path& file, const fs::path& runtime_dir, const CallLimits& limits) {
  if (limits.over() || file.extension() != ".json" || file.stem().empty() || file.filename() == ".json") {
    return std::nullopt;
  }
  auto bytes = read_bridge_file(file, kEndpointFileLimit, limits);
  if (!bytes) return std::nullopt;
  auto endpoint = decode_endpoint(*bytes, runtime_dir);
  if (!endpoint) return std::nullopt;
  // What the record says of its browser is not taken: the process tree tells.
  endpoint->browser = verified_host_browser(*instance_pid(endpoint->instance_id), limits);
  return std::move(*endpoint);
}

// The socket is served by the process the record names, as the kernel saw
// it connect.
tl::expected<void, BrowserError> verify_pipe_server(int fd, const Endpoint& endpoint) {
  const auto pid = instance_pid(endpoint.instance_id);
  if (!pid) return tl::unexpected(BrowserError::protocol("invalid pipe host PID"));
  const auto peer = platform::peer_credentials(fd);
  if (!peer || peer->pid <= 0) return tl::unexpected(BrowserError::protocol("pipe server identity unavailable"));
  if (static_cast<std::uint32_t>(peer->pid) != *pid) return tl::unexpected(BrowserError::protocol("pipe server PID mismatch"));
  return {};
}

// One attempt; a host whose queue is full says busy with EAGAIN, and the
// caller may try again.
tl::expected<platform::OwnedFd, BrowserError> connect_checked(const Endpoint& endpoint, bool* busy = nullptr) {
  auto connected = platform::try_connect_unix_socket(endpoint.address);
  if (!connected) {
    if (busy != nullptr) *busy = connected.error() == EAGAIN;
    return tl::unexpected(BrowserError::extension_unavailable());
  }
  if (auto verified = verify_pipe_server(connected->fd(), endpoint); !verified) return tl::unexpected(verified.error());
  return std::move(*connected);
}

// Writes `line` in slices of at most 25 ms, asking `stop` before each.
tl::expected<void, BrowserError> write_line(int fd, std::string_view line, Clock::time_point deadline,
                                            const std::function<bool()>& cancelled, std::string_view deadline_text) {
  std::size_t written = 0;
  while (written < line.size()) {
    if (cancelled()) return tl::unexpected(BrowserError::cancelled());
    const auto slice = slice_until(deadline);
    if (slice.count() == 0) return tl::unexpected(BrowserError::timeout(std::string(deadline_text)));
    pollfd writable{.fd = fd, .events = POLLOUT, .revents = 0};
    const int ready = ::poll(&writable, 1, static_cast<int>(slice.count()));
    if (ready < 0 && errno != EINTR) return tl::unexpected(io_error(errno));
    if (ready <= 0) continue;
    const ssize_t sent = ::send(fd, line.data() + written, line.size() - written, MSG_NOSIGNAL);
    if (sent < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (sent < 0) return tl::unexpected(io_error(errno));
    if (sent == 0) return tl::unexpected(BrowserError::io("write accepted no bytes"));
    written += static_cast<std::size_t>(sent);
  }
  return {};
}

void send_cancel_notification(const Endpoint& endpoint, const HostRequest& abandoned) {
  auto fd = connect_checked(endpoint);
  if (!fd) return;
  nlohmann::json session = nullptr;
  const auto& params = abandoned.request.params;
  if (params.is_object()) {
    if (const auto found = params.find("session_id"); found != params.end()) session = *found;
  }
  const HostRequest cancel{abandoned.secret,
                           {next_request_id(), "browser.cancel",
                            {{"request_id", abandoned.request.id}, {"session_id", std::move(session)}},
                            now_unix_ms() + kCancelDeadlineMs, std::string(kBrowserProtocolVersion)}};
  (void)write_line(fd->fd(), encode_host_request(cancel), Clock::now() + kCancelWriteLimit, [] { return false; },
                   "cancellation cleanup deadline");
}

}  // namespace

std::optional<fs::path> host_connections_dir() {
  auto runtime = browser_runtime_dir();
  if (!runtime) return std::nullopt;
  return connections_dir(*runtime);
}

std::vector<Endpoint> list_host_endpoints(const CallLimits& limits) {
  std::vector<Endpoint> endpoints;
  const auto runtime = browser_runtime_dir();
  if (!runtime) return endpoints;
  std::error_code error;
  fs::directory_iterator entries(connections_dir(*runtime), error);
  if (error) return endpoints;
  std::size_t examined = 0;
  for (auto it = entries; it != fs::directory_iterator() && examined < kMostListedEntries; it.increment(error)) {
    if (error) break;
    ++examined;
    if (auto endpoint = read_host_endpoint(it->path(), *runtime, limits)) endpoints.push_back(std::move(*endpoint));
  }
  std::stable_sort(endpoints.begin(), endpoints.end(),
                   [](const Endpoint& a, const Endpoint& b) { return a.instance_id < b.instance_id; });
  return endpoints;
}

tl::expected<BrowserResponse, BrowserError> exchange_with_host(const Endpoint& endpoint, const HostRequest& request,
                                                               const CallLimits& limits) {
  tl::expected<platform::OwnedFd, BrowserError> connection = tl::unexpected(BrowserError::extension_unavailable());
  for (;;) {
    if (limits.cancelled()) return tl::unexpected(BrowserError::cancelled());
    if (limits.passed()) return tl::unexpected(BrowserError::timeout("connect deadline"));
    bool busy = false;
    connection = connect_checked(endpoint, &busy);
    if (connection || !busy || limits.passed()) break;
    std::this_thread::sleep_for(kSlice);
  }
  if (!connection) return tl::unexpected(connection.error());
  const int fd = connection->fd();

  if (auto written = write_line(fd, encode_host_request(request), limits.deadline, limits.cancelled,
                                "pipe write deadline");
      !written) {
    return tl::unexpected(written.error());
  }
  if (limits.cancelled()) return tl::unexpected(BrowserError::cancelled());
  if (limits.passed()) return tl::unexpected(BrowserError::timeout("pipe write deadline"));

  std::string line;
  char chunk[kReadChunk];
  for (;;) {
    if (limits.over()) {
      connection->reset();
      if (request.request.method != "browser.hello" && request.request.method != "browser.ping") {
        send_cancel_notification(endpoint, request);
      }
      if (limits.cancelled()) return tl::unexpected(BrowserError::cancelled());
      return tl::unexpected(BrowserError::timeout("deadline exceeded"));
    }
    pollfd readable{.fd = fd, .events = POLLIN, .revents = 0};
    const int ready = ::poll(&readable, 1, static_cast<int>(slice_until(limits.deadline).count()));
    if (ready < 0 && errno != EINTR) return tl::unexpected(io_error(errno));
    if (ready <= 0) continue;
    const ssize_t got = ::read(fd, chunk, std::min(sizeof chunk, kResponseLineLimit + 1 - line.size()));
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (got < 0) return tl::unexpected(io_error(errno));
    line.append(chunk, static_cast<std::size_t>(got));
    if (got == 0 || line.find('\n') != std::string::npos || line.size() > kResponseLineLimit) break;
  }
  if (limits.cancelled()) return tl::unexpected(BrowserError::cancelled());
  if (limits.passed()) return tl::unexpected(BrowserError::timeout("pipe read deadline"));
  if (line.size() > kResponseLineLimit) return tl::unexpected(BrowserError::protocol("response too large"));
  if (const auto end = line.find('\n'); end != std::string::npos) line.resize(end + 1);
  if (!common::is_valid_utf8(line)) return tl::unexpected(BrowserError::io("stream did not contain valid UTF-8"));
  return decode_browser_response(line);
}

std::string next_request_id() {
  return "tarvo-" + std::to_string(::getpid()) + "-" + std::to_string(g_request_counter.fetch_add(1) + 1);
}

void redact_sensitive_fields(nlohmann::json& value) {
  if (value.is_array()) {
    for (auto& element : value) redact_sensitive_fields(element);
    return;
  }
  if (!value.is_object()) return;
  const auto marked = value.find("sensitive");
  if (marked != value.end() && marked->is_boolean() && marked->get<bool>()) {
    const auto field_value = value.find("value");
    const auto name = value.find("name");
    if (field_value != value.end() && field_value->is_string() && name != value.end() && *name == *field_value) {
      *name = "Sensitive field";
    }
    value["value"] = nullptr;
    value.erase("defaultValue");
    value.erase("default_value");
  }
  for (auto& [key, member] : value.items()) redact_sensitive_fields(member);
}

void stamp_browser_identity(nlohmann::json& value, std::optional<std::string_view> browser) {
  if (!browser || !value.is_object()) return;
  value["browser"] = std::string(*browser);
  if (value.contains("provider")) value["provider"] = std::string(*browser);
  if (auto tab = value.find("tab"); tab != value.end()) stamp_browser_identity(*tab, browser);
  if (auto tabs = value.find("tabs"); tabs != value.end() && tabs->is_array()) {
    for (auto& each : *tabs) stamp_browser_identity(each, browser);
  }
}

}  // namespace tarvo::browser

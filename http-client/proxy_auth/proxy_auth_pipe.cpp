#include "http-client/proxy_auth/proxy_auth_pipe.hpp"

#include "common/concurrency/task_pool.hpp"
#include "common/logging/logging.hpp"
#include "platform/local_socket.hpp"
#include "http-client/proxy_auth/tunnel_relay.hpp"
#include "platform/unix_socket.hpp"

#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <thread>

namespace tarvo::http_client {
namespace {

constexpr std::string_view kPipeFolderName = "parvi-proxy-auth";
constexpr std::chrono::seconds kLongestDeadline{946'080'000};
constexpr std::chrono::milliseconds kAbandonPoll{50};

auto log() { return common::logger("tarvo::http_client"); }

std::atomic<std::uint64_t> pipe_sequence{0};

void log_pipe_ended(IoErrorKind kind) { log()->debug("{} kind={}", kProxyPipeEnded, io_error_kind_name(kind)); }

using Opened = tl::expected<AuthenticatedTunnel, IoError>;

// Where the opener leaves its outcome for the waiter.
struct OpenSlot {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<Opened> outcome;
};

// Copies both ways until both directions ended; the failure's kind, if any.
std::optional<IoErrorKind> relay(int client, AuthenticatedTunnel& tunnel) {
  char buffer[kTunnelBufferSize];
  bool client_done = false;
  bool tunnel_done = false;
  while (!client_done || !tunnel_done) {
    pollfd fds[2] = {{client_done ? -1 : client, POLLIN, 0}, {tunnel_done ? -1 : tunnel.fd(), POLLIN, 0}};
    const bool buffered = !tunnel_done && tunnel.has_buffered();
    if (::poll(fds, 2, buffered ? 0 : -1) < 0) {
      if (errno == EINTR) continue;
      return IoError::from_errno(errno).kind();
    }
    if (!client_done && fds[0].revents != 0) {
      const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
      if (got < 0) return IoError::from_errno(errno).kind();
      if (got == 0) {
        client_done = true;
        tunnel.shutdown_write();
      } else if (!tunnel.write_all(buffer, static_cast<std::size_t>(got))) {
        return IoErrorKind::Other;
      }
    }
    if (!tunnel_done && (fds[1].revents != 0 || buffered)) {
      const long got = tunnel.read(buffer, sizeof buffer);
      if (got == -2) continue;
      if (got < 0) return IoErrorKind::Other;
      if (got == 0) {
        tunnel_done = true;
        ::shutdown(client, SHUT_WR);
      } else if (!connection_write(client, nullptr, buffer, static_cast<std::size_t>(got))) {
        return IoErrorKind::Other;
      }
    }
  }
  return std::nullopt;
}

void serve_proxy_auth_connection(platform::OwnedFd client, std::optional<AuthenticatedTunnel> tunnel,
                                 ProxyAuthPipeSettings settings) {
  if (!tunnel) {
    auto opened = authenticate_with_deadline(settings);
    if (!opened) {
      log_pipe_ended(opened.error().kind());
      return;
    }
    tunnel.emplace(std::move(*opened));
  }
  if (const auto failed = relay(client.fd(), *tunnel)) log_pipe_ended(*failed);
}

}  // namespace

tl::expected<AuthenticatedTunnel, IoError> authenticate_with_deadline(
    const ProxyAuthPipeSettings& settings, std::shared_ptr<const std::atomic<bool>> abandoned) {
  auto own = std::make_shared<std::atomic<bool>>(false);
  auto slot = std::make_shared<OpenSlot>();
  const bool spawned = common::blocking_pool().spawn([settings, own, slot] {
    auto opened = open_authenticated_tunnel(settings.proxy_route, settings.target, settings.proxy_tls, own);
    {
      std::lock_guard lock(slot->mutex);
      slot->outcome.emplace(std::move(opened));
    }
    slot->done.notify_all();
  });
  if (!spawned) return tl::unexpected(IoError::custom(IoErrorKind::Other, "the blocking-task pool takes no more tasks"));
  const auto now = std::chrono::steady_clock::now();
  auto deadline = std::chrono::steady_clock::time_point::max();
  if (settings.timeout) {
    deadline = *settings.timeout < kLongestDeadline ? now + *settings.timeout : now + kLongestDeadline;
  }
  std::unique_lock lock(slot->mutex);
  while (!slot->outcome) {
    if (abandoned && abandoned->load()) {
      own->store(true);
      return tl::unexpected(IoError::custom(IoErrorKind::Other, "the proxy authentication was abandoned"));
    }
    const auto wake = std::min(deadline, std::chrono::steady_clock::now() + kAbandonPoll);
    slot->done.wait_until(lock, wake);
    if (!slot->outcome && std::chrono::steady_clock::now() >= deadline) {
      own->store(true);
      return tl::unexpected(IoError::custom(IoErrorKind::TimedOut, std::string(kProxyAuthTimedOut)));
    }
  }
  return std::move(*slot->outcome);
}

std::string next_proxy_auth_pipe_name() {
  const std::uint64_t sequence = pipe_sequence.fetch_add(1);
  return fmt::format("{}{}-{}", kProxyAuthPipePrefix, ::getpid(), sequence);
}

tl::expected<std::filesystem::path, IoError> proxy_auth_pipe_folder() {
  auto folder = platform::private_socket_folder(kPipeFolderName);
  if (!folder) return tl::unexpected(IoError::from_errno(folder.error().error_number));
  return std::move(*folder);
}

struct ProxyAuthPipe::State {
  std::string name;
  std::filesystem::path path;
  ProxyAuthPipeSettings settings;
  platform::OwnedFd listener;
  platform::OwnedFd stop;
  std::optional<AuthenticatedTunnel> first;
  std::thread accept_loop;

  void serve() {
    for (;;) {
      pollfd fds[2] = {{listener.fd(), POLLIN, 0}, {stop.fd(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      auto client = platform::accept_unix_connection(listener.fd());
      if (!client) return;
      // Only this process may use its tunnels: anyone else is closed
      // before a byte is read or an authentication starts.
      const auto peer = platform::peer_credentials(client->fd());
      if (!peer || peer->uid != ::geteuid() || peer->pid != ::getpid()) {
        log_pipe_ended(IoErrorKind::PermissionDenied);
        continue;
      }
      std::optional<AuthenticatedTunnel> tunnel = std::move(first);
      first.reset();
      auto task = std::make_shared<std::tuple<platform::OwnedFd, std::optional<AuthenticatedTunnel>>>(
          std::move(*client), std::move(tunnel));
      const bool spawned = common::blocking_pool().spawn([task, settings = settings] {
        serve_proxy_auth_connection(std::move(std::get<0>(*task)), std::move(std::get<1>(*task)), settings);
      });
      if (!spawned) return;
    }
  }
};

tl::expected<std::unique_ptr<ProxyAuthPipe>, IoError> ProxyAuthPipe::open(std::string name,
                                                                         ProxyAuthPipeSettings settings,
                                                                         AuthenticatedTunnel first) {
  auto folder = proxy_auth_pipe_folder();
  if (!folder) return tl::unexpected(std::move(folder).error());
  auto state = std::make_shared<State>();
  state->path = *folder / name;
  auto listener = platform::bind_local_socket(state->path);
  if (!listener) return tl::unexpected(IoError::from_errno(listener.error().error_number));
  state->listener = std::move(*listener);
  state->stop = platform::OwnedFd(::eventfd(0, EFD_CLOEXEC));
  if (!state->stop.is_open()) {
    const int error = errno;
    ::unlink(state->path.c_str());
    return tl::unexpected(IoError::from_errno(error));
  }
  state->name = std::move(name);
  state->settings = std::move(settings);
  state->first.emplace(std::move(first));
  state->accept_loop = std::thread([raw = state.get()] { raw->serve(); });
  return std::unique_ptr<ProxyAuthPipe>(new ProxyAuthPipe(std::move(state)));
}

ProxyAuthPipe::~ProxyAuthPipe() {
  const std::uint64_t one = 1;
  (void)::write(state_->stop.fd(), &one, sizeof one);
  state_->accept_loop.join();
  ::unlink(state_->path.c_str());
}

const std::string& ProxyAuthPipe::name() const { return state_->name; }
std::string ProxyAuthPipe::path() const { return state_->path.string(); }

}  // namespace tarvo::http_client

#include "http-client/proxy_auth/tunnel_relay.hpp"

#include "http-client/proxy_auth/authenticated_tunnel.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace tarvo::http_client {
namespace {

// A TLS read that found only a record of no data (a session ticket).
constexpr long kNothingYet = -2;

bool same_address(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_family == b.sin_family && a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
}

std::string openssl_text() { return openssl_error_text("the TLS handshake with the proxy failed"); }

bool is_ip_literal(const std::string& host) {
  in6_addr v6{};
  in_addr v4{};
  return ::inet_pton(AF_INET, host.c_str(), &v4) == 1 || ::inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}

tl::expected<SSL*, IoError> tls_handshake(int fd, const RelayRoute& route) {
  TlsClientConfig config;
  if (route.tls) {
    config = *route.tls;
  } else {
    auto built = build_env_tls_config();
    if (!built) return tl::unexpected(IoError::custom(IoErrorKind::Other, built.error().message()));
    config = *built;
  }
  if (route.host.empty() || route.host.find('\0') != std::string::npos) {
    return tl::unexpected(IoError::custom(IoErrorKind::InvalidInput, std::string(kInvalidProxyAuthRoute)));
  }
  SSL* tls = SSL_new(config.get());
  if (tls == nullptr) return tl::unexpected(IoError::custom(IoErrorKind::Other, openssl_text()));
  SSL_set_verify(tls, SSL_VERIFY_PEER, nullptr);
  if (!is_ip_literal(route.host)) SSL_set_tlsext_host_name(tls, route.host.c_str());
  const bool named = is_ip_literal(route.host) ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(tls), route.host.c_str()) == 1
                                               : SSL_set1_host(tls, route.host.c_str()) == 1;
  if (!named || SSL_set_fd(tls, fd) != 1) {
    SSL_free(tls);
    return tl::unexpected(IoError::custom(IoErrorKind::InvalidInput, std::string(kInvalidProxyAuthRoute)));
  }
  const int result = SSL_connect(tls);
  if (result == 1) return tls;
  const int reason = SSL_get_error(tls, result);
  const bool eof = reason == SSL_ERROR_ZERO_RETURN || (reason == SSL_ERROR_SYSCALL && ERR_peek_error() == 0);
  SSL_free(tls);
  if (eof) return tl::unexpected(IoError::custom(IoErrorKind::UnexpectedEof, std::string(kTlsHandshakeEof)));
  return tl::unexpected(IoError::custom(IoErrorKind::Other, openssl_text()));
}

}  // namespace

void PendingAddress::set(const sockaddr_in& address) {
  std::lock_guard lock(mutex_);
  address_ = address;
}

bool PendingAddress::claim(const sockaddr_in& peer) {
  std::lock_guard lock(mutex_);
  if (!address_ || !same_address(*address_, peer)) return false;
  address_.reset();
  return true;
}

ProxyConnection::ProxyConnection(ProxyConnection&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), tls_(std::exchange(other.tls_, nullptr)) {}

ProxyConnection& ProxyConnection::operator=(ProxyConnection&& other) noexcept {
  if (this != &other) {
    if (tls_ != nullptr) SSL_free(tls_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    tls_ = std::exchange(other.tls_, nullptr);
  }
  return *this;
}

ProxyConnection::~ProxyConnection() {
  if (tls_ != nullptr) SSL_free(tls_);
  if (fd_ >= 0) ::close(fd_);
}

long connection_read(int fd, SSL* tls, char* out, std::size_t size) {
  if (tls == nullptr) {
    for (;;) {
      const ssize_t got = ::recv(fd, out, size, 0);
      if (got >= 0) return static_cast<long>(got);
      if (errno != EINTR) return -1;
    }
  }
  const int got = SSL_read(tls, out, static_cast<int>(std::min<std::size_t>(size, 1 << 30)));
  if (got > 0) return got;
  const int reason = SSL_get_error(tls, got);
  if (reason == SSL_ERROR_WANT_READ) return kNothingYet;
  if (reason == SSL_ERROR_ZERO_RETURN || (reason == SSL_ERROR_SYSCALL && ERR_peek_error() == 0)) {
    ERR_clear_error();
    return 0;
  }
  ERR_clear_error();
  return -1;
}

bool connection_write(int fd, SSL* tls, const char* data, std::size_t size) {
  while (size > 0) {
    long sent = 0;
    if (tls != nullptr) {
      sent = SSL_write(tls, data, static_cast<int>(std::min<std::size_t>(size, 1 << 30)));
    } else {
      sent = ::send(fd, data, size, MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR) continue;
    }
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

tl::expected<ProxyConnection, IoError> connect_proxy(const RelayRoute& route) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(route.port);
  if (const int failed = ::getaddrinfo(route.host.c_str(), port.c_str(), &hints, &found); failed != 0) {
    return tl::unexpected(IoError::custom(IoErrorKind::Other, ::gai_strerror(failed)));
  }
  int last_error = ECONNREFUSED;
  int fd = -1;
  for (addrinfo* at = found; at != nullptr && fd < 0; at = at->ai_next) {
    fd = ::socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC, at->ai_protocol);
    if (fd >= 0 && ::connect(fd, at->ai_addr, at->ai_addrlen) != 0) {
      last_error = errno;
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  if (fd < 0) return tl::unexpected(IoError::from_errno(last_error));
  const int one = 1;
  if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) {
    const int error = errno;
    ::close(fd);
    return tl::unexpected(IoError::from_errno(error));
  }
  if (!route.https) return ProxyConnection(fd, nullptr);
  auto tls = tls_handshake(fd, route);
  if (!tls) {
    ::close(fd);
    return tl::unexpected(std::move(tls).error());
  }
  return ProxyConnection(fd, *tls);
}

struct TunnelRelay::Current {
  platform::OwnedFd curl;
  std::uint16_t curl_port = 0;
  ProxyConnection proxy;
  bool curl_done = false;
  bool proxy_done = false;
};

TunnelRelay::TunnelRelay(RelayRoute route, PendingAddress& pending) : route_(std::move(route)), pending_(pending) {}

tl::expected<std::unique_ptr<TunnelRelay>, IoError> TunnelRelay::start(RelayRoute route, PendingAddress& pending) {
  std::unique_ptr<TunnelRelay> relay(new TunnelRelay(std::move(route), pending));
  relay->listener_ = platform::OwnedFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  relay->stop_ = platform::OwnedFd(::eventfd(0, EFD_CLOEXEC));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (!relay->listener_.is_open() || !relay->stop_.is_open() ||
      ::bind(relay->listener_.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(relay->listener_.fd(), 16) != 0 ||
      ::getsockname(relay->listener_.fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return tl::unexpected(IoError::from_errno(errno));
  }
  relay->port_ = ntohs(address.sin_port);
  relay->thread_ = std::thread([raw = relay.get()] { raw->run(); });
  return relay;
}

TunnelRelay::~TunnelRelay() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    (void)::write(stop_.fd(), &one, sizeof one);
    thread_.join();
  }
}

tl::expected<ProxyConnection, IoError> TunnelRelay::finish(std::uint16_t curl_port) {
  claim_port_.store(curl_port);
  const std::uint64_t one = 1;
  (void)::write(stop_.fd(), &one, sizeof one);
  thread_.join();
  if (!handed_over_) return tl::unexpected(IoError::custom(IoErrorKind::Other, std::string(kProxyConnectionEnded)));
  return std::move(*handed_over_);
}

void TunnelRelay::drop_current() { current_.reset(); }

void TunnelRelay::serve_accepted() {
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  platform::OwnedFd accepted(::accept4(listener_.fd(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC));
  // Anyone but libcurl's own socket is closed before a byte is read.
  if (!accepted.is_open() || length != sizeof peer || !pending_.claim(peer)) return;
  drop_current();
  auto proxy = connect_proxy(route_);
  if (!proxy) return;
  current_ = std::make_unique<Current>(Current{std::move(accepted), ntohs(peer.sin_port), std::move(*proxy)});
}

bool TunnelRelay::copy_once(bool from_curl) {
  Current& relay = *current_;
  char buffer[kTunnelBufferSize];
  const long got = from_curl ? connection_read(relay.curl.fd(), nullptr, buffer, sizeof buffer)
                             : connection_read(relay.proxy.fd(), relay.proxy.tls(), buffer, sizeof buffer);
  if (got == kNothingYet) return true;
  if (got < 0) return false;
  if (got == 0) {
    if (from_curl) {
      relay.curl_done = true;
      if (relay.proxy.tls() != nullptr) SSL_shutdown(relay.proxy.tls());
      ::shutdown(relay.proxy.fd(), SHUT_WR);
    } else {
      relay.proxy_done = true;
      ::shutdown(relay.curl.fd(), SHUT_WR);
    }
    return !(relay.curl_done && relay.proxy_done);
  }
  return from_curl ? connection_write(relay.proxy.fd(), relay.proxy.tls(), buffer, static_cast<std::size_t>(got))
                   : connection_write(relay.curl.fd(), nullptr, buffer, static_cast<std::size_t>(got));
}

void TunnelRelay::run() {
  for (;;) {
    pollfd fds[4] = {{listener_.fd(), POLLIN, 0}, {stop_.fd(), POLLIN, 0}, {-1, POLLIN, 0}, {-1, POLLIN, 0}};
    bool tls_pending = false;
    if (current_) {
      if (!current_->curl_done) fds[2].fd = current_->curl.fd();
      if (!current_->proxy_done) fds[3].fd = current_->proxy.fd();
      tls_pending = !current_->proxy_done && current_->proxy.tls() != nullptr && SSL_pending(current_->proxy.tls()) > 0;
    }
    if (::poll(fds, 4, tls_pending ? 0 : -1) < 0 && errno != EINTR) return;
    if (fds[1].revents != 0) {
      if (current_ && claim_port_.load() == current_->curl_port) {
        ::shutdown(current_->curl.fd(), SHUT_WR);
        handed_over_.emplace(std::move(current_->proxy));
      }
      current_.reset();
      return;
    }
    const Current* before = current_.get();
    if (fds[0].revents != 0) serve_accepted();
    if (current_.get() != before) continue;
    if (current_ && fds[2].fd >= 0 && fds[2].revents != 0 && !copy_once(true)) drop_current();
    if (current_ && fds[3].fd >= 0 && (fds[3].revents != 0 || tls_pending) && !copy_once(false)) drop_current();
  }
}

}  // namespace tarvo::http_client

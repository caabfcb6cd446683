#include "http-client/proxy_auth/authenticated_tunnel.hpp"

#include "common/url/curl_handles.hpp"
#include "http-client/errors/text_error.hpp"
#include "http-client/proxy_auth/tunnel_relay.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <thread>

namespace tarvo::http_client {
namespace {

constexpr int kDrainPollMs = 50;

struct Route {
  std::string host;
  std::uint16_t port = 0;
  bool https = false;
  std::string target_host;
  std::uint16_t target_port = 0;
};

IoError invalid_route() { return IoError::custom(IoErrorKind::InvalidInput, std::string(kInvalidProxyAuthRoute)); }

IoError curl_failure(CURLcode code, const char* detail) {
  return IoError::custom(IoErrorKind::Other, detail != nullptr && detail[0] != '\0' ? detail : curl_easy_strerror(code));
}

tl::expected<Route, IoError> parse_proxy_auth_route(const std::string& route_text, const common::Url& target) {
  auto route = common::Url::parse(route_text);
  if (!route || (route->scheme() != "http" && route->scheme() != "https") || !route->username().empty() ||
      !route->password().empty() || !route->host() || route->host()->empty()) {
    return tl::unexpected(invalid_route());
  }
  const auto target_port = target.port_or_known_default();
  if (!target.host() || target.host()->empty() || !target_port) return tl::unexpected(invalid_route());
  std::string host = *route->host();
  if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  return Route{host, route->port_or_known_default().value_or(route->scheme() == "https" ? 443 : 80),
               route->scheme() == "https", *target.host(), *target_port};
}

// What libcurl's callbacks share with the operation.
struct Handler {
  PendingAddress* pending = nullptr;
  const std::atomic<bool>* abandoned = nullptr;
};

curl_socket_t open_curl_socket(void* user, curlsocktype, curl_sockaddr* requested) {
  auto* handler = static_cast<Handler*>(user);
  if (requested->family != AF_INET) return CURL_SOCKET_BAD;
  const int fd = ::socket(requested->family, requested->socktype | SOCK_CLOEXEC, requested->protocol);
  if (fd < 0) return CURL_SOCKET_BAD;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof local;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    ::close(fd);
    return CURL_SOCKET_BAD;
  }
  handler->pending->set(local);
  return fd;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* handler = static_cast<Handler*>(user);
  return handler->abandoned != nullptr && handler->abandoned->load() ? 1 : 0;
}

bool abandoned_now(const std::shared_ptr<const std::atomic<bool>>& abandoned) { return abandoned && abandoned->load(); }

}  // namespace

AuthenticatedTunnel::AuthenticatedTunnel(int fd, SSL* tls, std::string leftover)
    : fd_(fd), tls_(tls), leftover_(std::move(leftover)) {}

AuthenticatedTunnel::AuthenticatedTunnel(AuthenticatedTunnel&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      tls_(std::exchange(other.tls_, nullptr)),
      leftover_(std::move(other.leftover_)),
      position_(other.position_) {}

AuthenticatedTunnel& AuthenticatedTunnel::operator=(AuthenticatedTunnel&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    tls_ = std::exchange(other.tls_, nullptr);
    leftover_ = std::move(other.leftover_);
    position_ = other.position_;
  }
  return *this;
}

AuthenticatedTunnel::~AuthenticatedTunnel() { close(); }

void AuthenticatedTunnel::close() {
  if (tls_ != nullptr) SSL_free(tls_);
  if (fd_ >= 0) ::close(fd_);
  tls_ = nullptr;
  fd_ = -1;
}

bool AuthenticatedTunnel::has_buffered() const {
  return position_ < leftover_.size() || (tls_ != nullptr && SSL_pending(tls_) > 0);
}

long AuthenticatedTunnel::read(char* out, std::size_t size) {
  if (position_ < leftover_.size()) {
    const std::size_t count = std::min(size, leftover_.size() - position_);
    std::memcpy(out, leftover_.data() + position_, count);
    position_ += count;
    return static_cast<long>(count);
  }
  return connection_read(fd_, tls_, out, size);
}

bool AuthenticatedTunnel::write_all(const char* data, std::size_t size) { return connection_write(fd_, tls_, data, size); }

void AuthenticatedTunnel::shutdown_write() {
  if (tls_ != nullptr) SSL_shutdown(tls_);
  ::shutdown(fd_, SHUT_WR);
}

namespace {

// What a proxy that did not let the CONNECT through last said of sign-in.
struct Refusal {
  long offered = 0;       // the methods its Proxy-Authenticate fields named
  long connect_code = 0;  // its last answer to CONNECT, 407 when it wants sign-in
};

// One CONNECT through a relay of its own, signing in with `methods`; what
// the proxy said goes to `refusal` when it did not let the CONNECT through.
tl::expected<AuthenticatedTunnel, IoError> open_tunnel_signing_in(const Route& route,
                                                                  const std::optional<TlsClientConfig>& proxy_tls,
                                                                  const std::shared_ptr<const std::atomic<bool>>& abandoned,
                                                                  unsigned long methods, Refusal& refusal) {
  PendingAddress pending;
  auto relay = TunnelRelay::start(RelayRoute{route.host, route.port, route.https, proxy_tls}, pending);
  if (!relay) return tl::unexpected(std::move(relay).error());

  Handler handler{&pending, abandoned.get()};
  common::CurlEasyHandle handle(curl_easy_init());
  if (!handle) return tl::unexpected(IoError::custom(IoErrorKind::Other, "the libcurl handle cannot be made"));
  common::CurlHeaderList resolve;
  if (!common::append_header(resolve, fmt::format("{}:{}:127.0.0.1", route.host, (*relay)->port()))) {
    return tl::unexpected(IoError::custom(IoErrorKind::Other, "the resolve list cannot be held"));
  }
  const std::string proxy = fmt::format("http://{}:{}", route.host, (*relay)->port());
  const std::string host = route.target_host.find(':') != std::string::npos && route.target_host.front() != '['
                               ? "[" + route.target_host + "]"
                               : route.target_host;
  const std::string url = fmt::format("http://{}:{}/", host, route.target_port);
  char detail[CURL_ERROR_SIZE] = {0};
  CURLcode code = CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    if (code == CURLE_OK) code = curl_easy_setopt(handle.get(), option, value);
  };
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_ERRORBUFFER, detail);
  set(CURLOPT_RESOLVE, resolve.get());
  set(CURLOPT_PROXY, proxy.c_str());
  set(CURLOPT_NOPROXY, "");
  set(CURLOPT_URL, url.c_str());
  set(CURLOPT_HTTPPROXYTUNNEL, 1L);
  set(CURLOPT_CONNECT_ONLY, 1L);
  // Empty credentials: libcurl takes the user's own, the Kerberos ticket
  // for Negotiate, and for NTLM the domain's cached credentials through
  // winbind's helper (the user named by NTLMUSER, LOGNAME or USER, with
  // its domain as in "DOMAIN\user").
  set(CURLOPT_PROXYUSERNAME, "");
  set(CURLOPT_PROXYPASSWORD, "");
  set(CURLOPT_PROXYAUTH, static_cast<long>(methods));
  set(CURLOPT_NOPROGRESS, 0L);
  set(CURLOPT_XFERINFOFUNCTION, &on_progress);
  set(CURLOPT_XFERINFODATA, &handler);
  set(CURLOPT_OPENSOCKETFUNCTION, &open_curl_socket);
  set(CURLOPT_OPENSOCKETDATA, &handler);
  if (code != CURLE_OK) return tl::unexpected(curl_failure(code, detail));

  code = curl_easy_perform(handle.get());
  if (code != CURLE_OK) {
    (void)curl_easy_getinfo(handle.get(), CURLINFO_PROXYAUTH_AVAIL, &refusal.offered);
    (void)curl_easy_getinfo(handle.get(), CURLINFO_HTTP_CONNECTCODE, &refusal.connect_code);
    return tl::unexpected(curl_failure(code, detail));
  }
  long local_port = 0;
  if (const CURLcode info = curl_easy_getinfo(handle.get(), CURLINFO_LOCAL_PORT, &local_port); info != CURLE_OK) {
    return tl::unexpected(curl_failure(info, nullptr));
  }
  auto connection = (*relay)->finish(static_cast<std::uint16_t>(local_port));
  if (!connection) return tl::unexpected(std::move(connection).error());

  curl_socket_t curl_socket = CURL_SOCKET_BAD;
  if (curl_easy_getinfo(handle.get(), CURLINFO_ACTIVESOCKET, &curl_socket) != CURLE_OK || curl_socket == CURL_SOCKET_BAD) {
    return tl::unexpected(IoError::custom(IoErrorKind::Other, std::string(kCurlOpenedNoConnection)));
  }
  std::string leftover;
  char buffer[kTunnelBufferSize];
  for (;;) {
    std::size_t got = 0;
    const CURLcode received = curl_easy_recv(handle.get(), buffer, sizeof buffer, &got);
    if (received == CURLE_AGAIN) {
      if (abandoned_now(abandoned)) return tl::unexpected(IoError::custom(IoErrorKind::Other, "the tunnel was abandoned"));
      pollfd wait{curl_socket, POLLIN, 0};
      ::poll(&wait, 1, kDrainPollMs);
      continue;
    }
    if (received != CURLE_OK) return tl::unexpected(curl_failure(received, nullptr));
    if (got == 0) break;
    leftover.append(buffer, got);
  }
  return AuthenticatedTunnel(connection->release_fd(), connection->release_tls(), std::move(leftover));
}

bool offers_ntlm(long offered) {
  return (static_cast<unsigned long>(offered) & (CURLAUTH_NTLM | CURLAUTH_NTLM_WB)) != 0;
}

bool offers_negotiate(long offered) { return (static_cast<unsigned long>(offered) & CURLAUTH_NEGOTIATE) != 0; }

IoError sign_in_refused(std::string text) { return IoError::custom(IoErrorKind::PermissionDenied, std::move(text)); }

}  // namespace

// Negotiate first, with the user's Kerberos ticket. Where it did not get
// through (no ticket, a GSSAPI failure, or a 407 again to the token) and the
// proxy offers NTLM, beside Negotiate or alone, the proxy is asked again on
// a fresh connection with NTLM alone through winbind's helper: libcurl
// picks the helper only when it is the one method wanted, since the proxy's
// "NTLM" names both, and keeps the three NTLM messages on that connection.
// Basic is never wanted, so no password goes to a proxy in the clear.
tl::expected<AuthenticatedTunnel, IoError> open_authenticated_tunnel(
    const std::string& route_text, const common::Url& target, const std::optional<TlsClientConfig>& proxy_tls,
    const std::shared_ptr<const std::atomic<bool>>& abandoned) {
  auto route = parse_proxy_auth_route(route_text, target);
  if (!route) return tl::unexpected(std::move(route).error());
  Refusal refusal;
  auto tunnel = open_tunnel_signing_in(*route, proxy_tls, abandoned, CURLAUTH_NEGOTIATE, refusal);
  if (tunnel || abandoned_now(abandoned)) return tunnel;
  const bool negotiate_refused = offers_negotiate(refusal.offered) && refusal.connect_code == 407;
  if (!offers_ntlm(refusal.offered)) {
    if (negotiate_refused) return tl::unexpected(sign_in_refused(std::string(kNegotiateSignInRefused)));
    return tunnel;
  }
  // Where Negotiate was refused first, the reason NTLM fails too says so.
  const std::string first = negotiate_refused ? fmt::format("{}; ", kNegotiateSignInRefused) : std::string();
  if (::access(std::string(kNtlmAuthHelper).c_str(), X_OK) != 0) {
    return tl::unexpected(sign_in_refused(first + std::string(kNtlmHelperMissing)));
  }
  refusal = Refusal{};
  tunnel = open_tunnel_signing_in(*route, proxy_tls, abandoned, CURLAUTH_NTLM_WB, refusal);
  if (!tunnel && !abandoned_now(abandoned) && offers_ntlm(refusal.offered)) {
    return tl::unexpected(sign_in_refused(first + std::string(kNtlmSignInRefused)));
  }
  return tunnel;
}

bool is_proxy_authentication_required(const RouteAwareRequestError& error) {
  if (std::holds_alternative<RouteAwareRequestError::Timeout>(error.variant())) return false;
  if (const auto* request = std::get_if<RouteAwareRequestError::Request>(&error.variant())) {
    if (request->error.is_timeout()) return false;
  }
  for (const ErrorObject* link = &error; link != nullptr; link = link->cause()) {
    if (link->message() == kProxyAuthorizationRequired) return true;
  }
  return false;
}

}  // namespace tarvo::http_client

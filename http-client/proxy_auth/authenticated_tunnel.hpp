#pragma once

// A CONNECT tunnel through a proxy that asked for integrated
// authentication, opened by libcurl with the user's Kerberos ticket
// (Negotiate) or, where the proxy offers NTLM and Negotiate did not get
// through, the domain's cached credentials through winbind's ntlm_auth
// helper, through a loopback relay of our own that makes the real
// connection to the proxy, with TLS for an https proxy. Once the proxy has
// accepted, the relay keeps the proxy connection as the tunnel; what
// libcurl had already read past the proxy's answer comes out first.

#include "common/url/url.hpp"
#include "http-client/errors/client_errors.hpp"
#include "http-client/errors/io_error.hpp"
#include "http-client/tls/tls_material.hpp"

#include <openssl/ssl.h>
#include <tl/expected.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::http_client {

inline constexpr std::string_view kInvalidProxyAuthRoute = "invalid Windows authentication proxy route";
inline constexpr std::string_view kProxyConnectionEnded = "authenticated proxy connection ended";
inline constexpr std::string_view kCurlOpenedNoConnection = "curl did not open a proxy connection";
inline constexpr std::string_view kTlsHandshakeEof = "tls handshake eof";
inline constexpr std::size_t kTunnelBufferSize = 8192;
// NTLM single sign-on runs winbind's helper, at the path Debian's libcurl
// was built with.
inline constexpr std::string_view kNtlmAuthHelper = "/usr/bin/ntlm_auth";
inline constexpr std::string_view kNtlmHelperMissing =
    "the proxy asks for NTLM sign-in, which needs winbind's ntlm_auth helper (/usr/bin/ntlm_auth, from the winbind "
    "package) on a machine joined to a domain; it is not installed";
inline constexpr std::string_view kNegotiateSignInRefused =
    "the proxy refused Kerberos (Negotiate) sign-in: this user has no Kerberos ticket the proxy accepts "
    "(klist shows the ticket, kinit gets one)";
inline constexpr std::string_view kNtlmSignInRefused =
    "the proxy refused NTLM sign-in through winbind's ntlm_auth helper: this machine must be joined to a domain "
    "and the user signed in to it";

struct ProxyAuthPipeSettings {
  std::string proxy_route;
  common::Url target;
  std::optional<TlsClientConfig> proxy_tls;
  std::optional<std::chrono::milliseconds> timeout;
};

class AuthenticatedTunnel {
 public:
  AuthenticatedTunnel(int fd, SSL* tls, std::string leftover);
  AuthenticatedTunnel(AuthenticatedTunnel&& other) noexcept;
  AuthenticatedTunnel& operator=(AuthenticatedTunnel&& other) noexcept;
  AuthenticatedTunnel(const AuthenticatedTunnel&) = delete;
  AuthenticatedTunnel& operator=(const AuthenticatedTunnel&) = delete;
  ~AuthenticatedTunnel();

  // The leftover bytes first, then the proxy connection's; 0 at its end,
  // -1 on a failure.
  long read(char* out, std::size_t size);
  bool write_all(const char* data, std::size_t size);
  void shutdown_write();
  // The proxy connection, for waiting until it is readable.
  int fd() const { return fd_; }
  // Bytes readable now without touching the socket.
  bool has_buffered() const;

 private:
  void close();
  int fd_ = -1;
  SSL* tls_ = nullptr;
  std::string leftover_;
  std::size_t position_ = 0;
};

// Blocking: opens the tunnel to `target` through `route`. `abandoned`
// set stops it at libcurl's next progress report.
tl::expected<AuthenticatedTunnel, IoError> open_authenticated_tunnel(
    const std::string& route, const common::Url& target, const std::optional<TlsClientConfig>& proxy_tls,
    const std::shared_ptr<const std::atomic<bool>>& abandoned);

bool is_proxy_authentication_required(const RouteAwareRequestError& error);

}  // namespace tarvo::http_client

#pragma once

// The loopback relay between libcurl and the real proxy while libcurl makes
// its CONNECT exchange: it listens on 127.0.0.1, serves only the connection
// whose peer is the socket libcurl opened last, connects to the proxy (TLS
// for an https route) and copies both ways, one relay at a time. When
// libcurl has its tunnel, the relay of libcurl's connection stops at a
// clean point and hands over the proxy connection.

#include "http-client/errors/io_error.hpp"
#include "http-client/tls/tls_material.hpp"
#include "platform/owned_fd.hpp"

#include <netinet/in.h>
#include <openssl/ssl.h>
#include <tl/expected.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tarvo::http_client {

// The local address of the socket libcurl opened last, not yet claimed.
class PendingAddress {
 public:
  void set(const sockaddr_in& address);
  // True, and cleared, when `peer` is that address.
  bool claim(const sockaddr_in& peer);

 private:
  std::mutex mutex_;
  std::optional<sockaddr_in> address_;
};

struct RelayRoute {
  std::string host;
  std::uint16_t port = 0;
  bool https = false;
  std::optional<TlsClientConfig> tls;
};

// The proxy connection a relay hands over.
class ProxyConnection {
 public:
  ProxyConnection(int fd, SSL* tls) : fd_(fd), tls_(tls) {}
  ProxyConnection(ProxyConnection&& other) noexcept;
  ProxyConnection& operator=(ProxyConnection&& other) noexcept;
  ~ProxyConnection();
  int fd() const { return fd_; }
  SSL* tls() const { return tls_; }
  int release_fd() { return std::exchange(fd_, -1); }
  SSL* release_tls() { return std::exchange(tls_, nullptr); }

 private:
  int fd_ = -1;
  SSL* tls_ = nullptr;
};

// Plain or TLS reads and writes on a connection; read gives 0 at its end
// and -1 on a failure.
long connection_read(int fd, SSL* tls, char* out, std::size_t size);
bool connection_write(int fd, SSL* tls, const char* data, std::size_t size);

// Opens the connection to the proxy: each resolved address in turn, no
// Nagle, then the TLS handshake for an https route.
tl::expected<ProxyConnection, IoError> connect_proxy(const RelayRoute& route);

class TunnelRelay {
 public:
  static tl::expected<std::unique_ptr<TunnelRelay>, IoError> start(RelayRoute route, PendingAddress& pending);
  ~TunnelRelay();
  TunnelRelay(const TunnelRelay&) = delete;
  TunnelRelay& operator=(const TunnelRelay&) = delete;

  std::uint16_t port() const { return port_; }
  // Stops relaying; the proxy connection of libcurl's connection from
  // `curl_port`, or "authenticated proxy connection ended".
  tl::expected<ProxyConnection, IoError> finish(std::uint16_t curl_port);

 private:
  struct Current;
  TunnelRelay(RelayRoute route, PendingAddress& pending);
  void run();
  void serve_accepted();
  // False when the current relay ended.
  bool copy_once(bool from_curl);
  void drop_current();

  RelayRoute route_;
  PendingAddress& pending_;
  platform::OwnedFd listener_;
  platform::OwnedFd stop_;
  std::uint16_t port_ = 0;
  std::unique_ptr<Current> current_;
  std::atomic<int> claim_port_{-1};
  std::optional<ProxyConnection> handed_over_;
  std::thread thread_;
};

}  // namespace tarvo::http_client

#pragma once

// One built HTTP client on libcurl: its settings fixed at build time, its
// connections, name lookups and TLS sessions shared by every request sent
// on it, so that a second request to the same server reuses the connection.
// Clones share all of it. Requests on one client may run concurrently.

#include "http-client/client/http_types.hpp"
#include "http-client/errors/transport_error.hpp"
#include "http-client/tls/tls_material.hpp"

#include <tl/expected.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace tarvo::http_client {

enum class TlsBackend {
  System,   // libcurl's OpenSSL as the system configures it, with the system roots
  Builtin,  // the client's own context: TLS 1.2 to 1.3, its own root store and identity
};

enum class RequestLogging : std::uint8_t { Enabled = 0, Disabled = 1 };

// The proxy part of the transport's settings.
struct LibraryProxyDefault {};  // libcurl's own reading of the proxy variables
struct NoProxySetting {};       // direct, the variables ignored
struct ProxySetting {
  std::string url;
  std::optional<std::string> no_proxy;
};
using TransportProxy = std::variant<LibraryProxyDefault, NoProxySetting, ProxySetting>;

struct TransportSettings {
  TlsBackend tls_backend = TlsBackend::System;
  std::vector<X509Ptr> extra_roots;  // trusted beside the system roots
  std::optional<ClientIdentity> identity;
  TransportProxy proxy;
  bool follow_redirects = true;
  std::optional<std::chrono::milliseconds> connect_timeout;
  bool keep_idle_connections = false;
  bool http2_only = false;
  std::shared_ptr<std::atomic<std::uint8_t>> redirect_observer;
};

inline constexpr long kMaxRedirects = 10;

class TransportClient {
 public:
  // Checks what can be checked before a request: the proxy URL, the identity.
  static tl::expected<TransportClient, TransportError> build(TransportSettings settings, HeaderMap default_headers = {},
                                                             RequestLogging request_logging = RequestLogging::Enabled);

  // The default headers merged in, then sent; nothing leaves when a header
  // or the URL cannot be sent.
  tl::expected<Response, TransportError> send_request(Request request) const;
  // send_request() with its debug event "Request completed" / "Request failed".
  tl::expected<Response, TransportError> execute_logged(Request request) const;

  RequestLogging request_logging() const { return request_logging_; }
  const HeaderMap& default_headers() const { return *default_headers_; }
  std::string debug() const;

 private:
  struct Engine;
  TransportClient() = default;

  std::shared_ptr<Engine> engine_;
  std::shared_ptr<const HeaderMap> default_headers_;
  RequestLogging request_logging_ = RequestLogging::Enabled;
};

// For every name of `defaults` the request does not carry, all its values
// in order; the request's own headers always win.
void merge_default_headers(HeaderMap& request_headers, const HeaderMap& defaults);

// The trace-context headers of the current span: none until telemetry
// installs a propagator.
HeaderMap inject_trace_context();

}  // namespace tarvo::http_client

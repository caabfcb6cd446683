#pragma once

// How a transport client comes into being: the owner's factory (proxy
// policy, network policy), the per-client options, their translation into
// transport settings, the certificate-authority policy (an operator's
// bundle switches the client to the built-in TLS configuration), and the
// two builders: strict with proxy selection, or degrading without it.

#include "http-client/client/transport_client.hpp"
#include "http-client/cookies/cookie_store.hpp"
#include "http-client/errors/client_errors.hpp"
#include "http-client/policy/network_policy.hpp"
#include "http-client/proxy/outbound_proxy.hpp"
#include "http-client/tls/tls_material.hpp"

#include <tl/expected.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace tarvo::http_client {

struct HttpClientFactory {
  OutboundProxyPolicy outbound_proxy_policy = OutboundProxyPolicy::LibraryDefault;
  bool system_proxy_fallback = false;
  bool protect_sensitive_headers = false;
  NetworkPolicy network_policy;
  // Given to every client built for a route; not shown in debug().
  std::shared_ptr<const CookieStore> cookie_store;

  std::string debug() const;
};

struct ClientOptions {
  std::optional<ExtraRootCertificate> extra_root_certificate;
  std::optional<ClientIdentity> client_identity;
  std::optional<HeaderMap> default_headers;
  std::optional<std::chrono::milliseconds> connect_timeout;
  std::shared_ptr<std::atomic<std::uint8_t>> redirect_observer;
  std::shared_ptr<const CookieStore> cookie_store;  // used only when cookies_enabled
  bool http2_only = false;
  bool keep_idle_connections = false;
  bool follow_redirects = true;
  bool cookies_enabled = false;
  RequestLogging request_logging = RequestLogging::Enabled;
  bool force_builtin_tls = false;
  // The local socket that is the client's only transport; proxies are ignored.
  std::optional<std::string> named_pipe;
};

TransportSettings translate_client_options(const ClientOptions& options);

// Finishes `settings` with the trust the environment asks for and builds.
tl::expected<TransportClient, CustomCaError> build_client_with_ca_policy(TransportSettings settings,
                                                                         HeaderMap default_headers,
                                                                         RequestLogging request_logging);

// Routed client constructions started in this process.
std::uint64_t routed_client_builds();

tl::expected<TransportClient, ClientBuildError> build_routed_transport_client(const HttpClientFactory& factory,
                                                                              ClientOptions options,
                                                                              RouteClass route_class,
                                                                              const ProxySelection& selection);

// Never fails: a bundle that cannot be used leaves the system roots, and a
// client that cannot be built leaves libcurl's defaults.
TransportClient build_direct_transport_client(ClientOptions options, bool clear_proxies);

}  // namespace tarvo::http_client

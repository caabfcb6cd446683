#pragma once

// The handle an owner of the outbound HTTP client keeps: one built
// transport client (Direct), or the route-aware pool (Routed) whose requests
// run through the route-aware execution. Clones share what they hold.

#include "http-client/client/client_builder.hpp"
#include "http-client/execute/route_aware_execution.hpp"
#include "http-client/pool/route_aware_pool.hpp"

#include <asio/awaitable.hpp>

#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace tarvo::http_client {

struct DirectBackend {
  TransportClient client;
};
struct RoutedBackend {
  SharedPool pool;
};
using HttpClientBackend = std::variant<DirectBackend, RoutedBackend>;

using HttpClientResult = tl::expected<Response, RouteAwareRequestError>;

// Ends when the request must be given up, with the error it ends with.
using StopSignal = std::function<asio::awaitable<RouteAwareRequestError>()>;

class HttpClient {
 public:
  explicit HttpClient(HttpClientBackend backend) : backend_(std::move(backend)) {}

  const HttpClientBackend& backend() const { return backend_; }
  // The pool of a Routed handle, else null.
  SharedPool pool() const;

  // Blocking: waits on the client's runtime until the request ends.
  HttpClientResult send(Request request) const;
  // As send(); a routed request is raced against `stop` on the pool's
  // runtime, and its transfer is cancelled before this returns when `stop`
  // ends first. A direct client's request runs to its end.
  HttpClientResult send(Request request, StopSignal stop) const;

  std::string debug() const;

 private:
  HttpClientBackend backend_;
};

// A Routed handle: the options take the explicit TLS material in place of
// their own, the pool takes the default headers, and remembers the
// destinations that needed the built-in TLS configuration. Cannot fail.
HttpClient build_routed_http_client(ClientOptions options, const HttpClientFactory& factory, RouteClass route_class,
                                    std::optional<ExtraRootCertificate> extra_root_certificate,
                                    std::optional<ClientIdentity> client_identity);

}  // namespace tarvo::http_client

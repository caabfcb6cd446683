#pragma once

// One request through a routed client, end to end: the network policy
// asked for every URL and watched for a revocation while the request runs;
// one deadline for all hops; each hop on its route's client from the pool;
// redirects followed hop by hop when the pool follows them itself; one retry
// through an authenticating proxy tunnel when a proxy answers 407, and one
// with the built-in TLS configuration when the system TLS stack agrees no
// protocol with an https server.

#include "http-client/client/http_types.hpp"
#include "http-client/errors/client_errors.hpp"
#include "http-client/policy/network_policy.hpp"
#include "http-client/pool/route_aware_pool.hpp"

#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <chrono>
#include <memory>
#include <optional>

namespace tarvo::http_client {

// How often guarded work looks at its leases while it waits on the network.
inline constexpr std::chrono::milliseconds kRevocationPoll{20};

struct RoutedResponse {
  Response response;
  std::shared_ptr<NetworkLease> lease;  // of the final hop; none when unmanaged
};

using RouteAwareResult = tl::expected<RoutedResponse, RouteAwareRequestError>;

// Runs on the pool's runtime; cancelling the coroutine cancels the hop in flight.
asio::awaitable<RouteAwareResult> execute_route_aware(SharedPool pool, Request request);

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// Sets the request's total time-out to what is left; Timeout when nothing is.
tl::expected<void, RouteAwareRequestError> apply_remaining_deadline(Request& request, const Deadline& deadline);

}  // namespace tarvo::http_client

#pragma once

// Telemetry exports under the application network policy: an export that
// opens its own connections runs with a destination-less permission raced
// against its revocation, and the HTTP requests of an exporter that must go
// through the application's client run as tasks of that client object's
// own runtime.

#include "common/concurrency/async_runtime.hpp"
#include "http-client/errors/error_object.hpp"
#include "http-client/handle/http_client.hpp"
#include "http-client/policy/network_policy.hpp"

#include <tl/expected.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace tarvo::http_client {

using RevocationFlag = std::shared_ptr<const std::atomic<bool>>;

inline constexpr std::size_t kTelemetryResponseLimit = 4u << 20;
inline constexpr std::string_view kTelemetryTaskDisappeared = "telemetry request task disappeared";
inline constexpr std::string_view kTelemetryRequestAbandoned = "the telemetry request was given up with its export";

// What ends a telemetry request before its answer: the revocation of the
// export's permission, and the export being given up by its driver (its
// time-out passed). Either flag may be absent.
struct TelemetryStop {
  RevocationFlag revocation;
  RevocationFlag abandonment;

  bool revoked() const { return revocation && revocation->load(); }
  bool abandoned() const { return abandonment && abandonment->load(); }
};

// The collector's answer was longer than any export answer needs to be.
std::string telemetry_response_too_large_text();

// Runs `operation(flag)` under `lease`: Revoked without running it when the
// lease is revoked already, Revoked (its result dropped) when it was
// revoked meanwhile. The operation watches the flag to give up at once.
template <class Operation>
auto run_with_grant(const std::shared_ptr<NetworkLease>& lease, Operation&& operation)
    -> tl::expected<decltype(operation(RevocationFlag())), NetworkPolicyError> {
  if (is_revoked(lease)) return tl::unexpected(NetworkPolicyError::Revoked);
  auto result = operation(lease ? lease->revocation_flag() : nullptr);
  if (is_revoked(lease)) return tl::unexpected(NetworkPolicyError::Revoked);
  return result;
}

// A transport not addressed by a URL (a telemetry export): refused at once
// under an SDK destination list; otherwise the policy is asked without a
// destination and the operation runs with the permission it gave.
template <class Operation>
auto run_under_network_policy(const NetworkPolicy& policy, Operation&& operation)
    -> tl::expected<decltype(operation(RevocationFlag())), NetworkPolicyError> {
  if (policy.permitted_urls) return tl::unexpected(NetworkPolicyError::UnsupportedTransport);
  auto lease = authorize(policy, SdkTransport{});
  if (!lease) return tl::unexpected(lease.error());
  return run_with_grant(*lease, std::forward<Operation>(operation));
}

// The telemetry's HTTP client object: the application's client, the total
// time-out of each request, and the runtime each request runs on.
struct RuntimeHttpClient {
  HttpClient client;
  std::chrono::milliseconds timeout{0};
  std::shared_ptr<common::AsyncRuntime> runtime;

  std::string debug() const;
};

using TelemetryResult = tl::expected<Response, std::shared_ptr<const ErrorObject>>;

// One exporter request as a task of the client object's runtime: sent
// through its client under the total time-out, the answer read whole up to
// the telemetry bound. Given up as Revoked when the permission is revoked
// first, and with kTelemetryRequestAbandoned when the export is; either way
// the transfer of a routed client is aborted before this returns. Any
// status comes back; the exporter judges it.
TelemetryResult send_telemetry_request(const RuntimeHttpClient& client, Request request,
                                       const TelemetryStop& stop = {});

}  // namespace tarvo::http_client

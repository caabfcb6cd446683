/*
 * Sends one request for a blocking caller on the client's runtime, under a fixed time-out and a
 * bounded response body. send_telemetry_request sets the limits and waits; guarded_task checks the
 * stop flags before and after the work; telemetry_request_task hands the blocking send to
 * async_blocking. A routed client receives the flags as its stop signal, while a direct one is
 * raced against them from outside.
 */
#include "http-client/policy/telemetry_request.hpp"

#include "http-client/execute/route_aware_execution.hpp"
#include "http-client/pool/blocking_wait.hpp"

#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

namespace tarvo::http_client {
namespace {

using namespace asio::experimental::awaitable_operators;

std::shared_ptr<const ErrorObject> boxed(RouteAwareRequestError error) {
  return std::make_shared<RouteAwareRequestError>(std::move(error));
}

bool is_body_too_large(const RouteAwareRequestError& error) {
  const auto* failed = std::get_if<RouteAwareRequestError::Request>(&error.variant());
  return failed != nullptr && failed->error.kind() == TransportErrorKind::Body;
}

// Ends when either flag is set, revocation first; polls, as revocation is
// cooperative. An abandoned request ends as timed out, its export's limit.
asio::awaitable<RouteAwareRequestError> watch_stop(TelemetryStop stop) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  // Flags already set end this without a wait; otherwise a stop is noticed within about one poll
  // interval.
  while (!stop.revoked() && !stop.abandoned()) {
    timer.expires_after(kRevocationPoll);
    co_await timer.async_wait(asio::use_awaitable);
  }
  if (stop.revoked()) co_return RouteAwareRequestError::Policy{NetworkPolicyError::Revoked};
  co_return RouteAwareRequestError::Timeout{};
}

// The task body: the request through the client, the body bounded. A routed
// request is raced against `stop` on its pool's runtime, so a stop cancels
// its transfer before the send returns.
asio::awaitable<TelemetryResult> telemetry_request_task(HttpClient client, Request request, TelemetryStop stop) {
  // Left empty when there is no flag to watch, so the client sends without a race.
  StopSignal signal;
  if (stop.revocation || stop.abandonment) signal = [stop] { return watch_stop(stop); };
  // client.send blocks its thread until the request ends, so it is handed to async_blocking and
  // not called from the coroutine itself.
  std::function<HttpClientResult()> send = [client = std::move(client), request = std::move(request),
                                            signal = std::move(signal)]() mutable {
    return client.send(std::move(request), std::move(signal));
  };
  auto sent = co_await async_blocking<HttpClientResult>(std::move(send), asio::use_awaitable);
  // The outer error means the blocking job gave no result, the inner one that the request failed.
  if (!sent) co_return tl::unexpected(boxed(RouteAwareRequestError::Request{TransportError::builder(sent.error())}));
  if (!*sent) {
    // An exceeded body limit arrives as a transport error of the Body kind and is turned into
    // InvalidData with the text that names the limit.
    if (is_body_too_large(sent->error())) {
      co_return tl::unexpected(
          std::make_shared<IoError>(IoError::custom(IoErrorKind::InvalidData, telemetry_response_too_large_text())));
    }
    co_return tl::unexpected(boxed(std::move(*sent).error()));
  }
  co_return std::move(**sent);
}

std::shared_ptr<const ErrorObject> stopped(const TelemetryStop& stop) {
  // Revocation wins when both flags are set, the same order as in watch_stop.
  if (stop.revoked()) return boxed(RouteAwareRequestError::Policy{NetworkPolicyError::Revoked});
  return std::make_shared<IoError>(IoError::custom(IoErrorKind::TimedOut, std::string(kTelemetryRequestAbandoned)));
}

// A routed request is awaited to its end, which a stop brings at once; a
// direct client's blocking send cannot be cut short, so it is left behind.
asio::awaitable<TelemetryResult> guarded_task(HttpClient client, Request request, TelemetryStop stop) {
  if (!stop.revocation && !stop.abandonment) {
    co_return co_await telemetry_request_task(std::move(client), std::move(request), stop);
  }
  // Nothing is sent when a stop came before the task started.
  if (stop.revoked() || stop.abandoned()) co_return tl::unexpected(stopped(stop));
  // A starting value that stands only if the watcher wins the race below.
  TelemetryResult result = tl::unexpected(stopped(stop));
  // A non-null pool marks a routed client, which handles the stop inside its own send.
  if (client.pool()) {
    result = co_await telemetry_request_task(std::move(client), std::move(request), stop);
  } else {
    auto raced = co_await (telemetry_request_task(std::move(client), std::move(request), stop) || watch_stop(stop));
    if (raced.index() == 0) result = std::move(std::get<0>(raced));
  }
  // A stop that came while the response was arriving discards it. This also settles the error's
  // form: an abandoned routed request comes back as a Timeout from watch_stop and leaves here as
  // the IoError from stopped.
  if (stop.revoked() || stop.abandoned()) co_return tl::unexpected(stopped(stop));
  co_return result;
}

}  // namespace

std::string telemetry_response_too_large_text() {
  return fmt::format("telemetry response body exceeds {} bytes", kTelemetryResponseLimit);
}

std::string RuntimeHttpClient::debug() const {
  return fmt::format("RuntimeHttpClient {{ client: {}, timeout: {}ms, runtime: {} }}", client.debug(), timeout.count(),
                     runtime && runtime->flavour() == common::RuntimeFlavour::MultiThread ? "MultiThread"
                                                                                           : "CurrentThread");
}

TelemetryResult send_telemetry_request(const RuntimeHttpClient& client, Request request,
                                       const TelemetryStop& stop) {
  // Both limits overwrite whatever the caller had put in the request.
  request.total_timeout = client.timeout;
  request.response_body_limit = kTelemetryResponseLimit;
  // Taken on the caller's side before the work moves to the runtime; once set, HttpClient::send
  // leaves it alone.
  if (!request.trace_context) request.trace_context = inject_trace_context();
  auto runtime = client.runtime;
  auto waited = runtime->block_on<TelemetryResult>(
      [runtime, http = client.client, request = std::move(request), stop](auto done) mutable {
        asio::co_spawn(runtime->executor(), guarded_task(std::move(http), std::move(request), stop),
                       [done](std::exception_ptr failure, TelemetryResult result) {
                         // An exception from the task becomes an error value, so `done` is called
                         // on either path.
                         if (failure) {
                           done(tl::unexpected(std::make_shared<IoError>(
                               IoError::custom(IoErrorKind::Other, "the telemetry request task failed"))));
                           return;
                         }
                         done(std::move(result));
                       });
      });
  // Reached when the wait ended without any result from the task, unlike a request that failed,
  // whose error is inside the value returned below.
  if (!waited) {
    return tl::unexpected(
        std::make_shared<IoError>(IoError::custom(IoErrorKind::Other, std::string(kTelemetryTaskDisappeared))));
  }
  return std::move(*waited);
}

}  // namespace tarvo::http_client

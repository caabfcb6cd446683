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

// The task body: the request through the client, the body bounded.
asio::awaitable<TelemetryResult> telemetry_request_task(HttpClient client, Request request) {
  std::function<HttpClientResult()> send = [client = std::move(client), request = std::move(request)]() mutable {
    return client.send(std::move(request));
  };
  auto sent = co_await async_blocking<HttpClientResult>(std::move(send), asio::use_awaitable);
  if (!sent) co_return tl::unexpected(boxed(RouteAwareRequestError::Request{TransportError::builder(sent.error())}));
  if (!*sent) {
    if (is_body_too_large(sent->error())) {
      co_return tl::unexpected(
          std::make_shared<IoError>(IoError::custom(IoErrorKind::InvalidData, telemetry_response_too_large_text())));
    }
    co_return tl::unexpected(boxed(std::move(*sent).error()));
  }
  co_return std::move(**sent);
}

// Ends when the flag is set; polls, as revocation is cooperative.
asio::awaitable<void> watch_flag(RevocationFlag flag) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (!flag->load()) {
    timer.expires_after(kRevocationPoll);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

asio::awaitable<TelemetryResult> guarded_task(HttpClient client, Request request, RevocationFlag revocation) {
  if (!revocation) co_return co_await telemetry_request_task(std::move(client), std::move(request));
  if (revocation->load()) co_return tl::unexpected(boxed(RouteAwareRequestError::Policy{NetworkPolicyError::Revoked}));
  auto raced = co_await (telemetry_request_task(std::move(client), std::move(request)) || watch_flag(revocation));
  if (raced.index() == 1) co_return tl::unexpected(boxed(RouteAwareRequestError::Policy{NetworkPolicyError::Revoked}));
  co_return std::move(std::get<0>(raced));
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
                                       const RevocationFlag& revocation) {
  request.total_timeout = client.timeout;
  request.response_body_limit = kTelemetryResponseLimit;
  if (!request.trace_context) request.trace_context = inject_trace_context();
  auto runtime = client.runtime;
  auto waited = runtime->block_on<TelemetryResult>(
      [runtime, http = client.client, request = std::move(request), revocation](auto done) mutable {
        asio::co_spawn(runtime->executor(), guarded_task(std::move(http), std::move(request), revocation),
                       [done](std::exception_ptr failure, TelemetryResult result) {
                         if (failure) {
                           done(tl::unexpected(std::make_shared<IoError>(
                               IoError::custom(IoErrorKind::Other, "the telemetry request task failed"))));
                           return;
                         }
                         done(std::move(result));
                       });
      });
  if (!waited) {
    return tl::unexpected(
        std::make_shared<IoError>(IoError::custom(IoErrorKind::Other, std::string(kTelemetryTaskDisappeared))));
  }
  return std::move(*waited);
}

}  // namespace tarvo::http_client

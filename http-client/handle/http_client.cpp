/*
 * Sends requests through whichever backend the handle holds, a transport client of its own or a
 * shared route-aware pool. A direct send is a plain call on the client. A routed send spawns a
 * coroutine on the pool's runtime and blocks the caller until the completion handler passes the
 * result to `done`, with an optional stop signal raced against the exchange.
 */
#include "http-client/handle/http_client.hpp"

#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>

namespace tarvo::http_client {
namespace {

using namespace asio::experimental::awaitable_operators;

// The side that ends first cancels the other. Index 1 means the stop won, and the error it ended
// with becomes the result.
asio::awaitable<RouteAwareResult> execute_until_stopped(SharedPool pool, Request request, StopSignal stop) {
  if (!stop) co_return co_await execute_route_aware(std::move(pool), std::move(request));
  auto raced = co_await (execute_route_aware(std::move(pool), std::move(request)) || stop());
  if (raced.index() == 1) co_return tl::unexpected(std::move(std::get<1>(raced)));
  co_return std::move(std::get<0>(raced));
}

}  // namespace

SharedPool HttpClient::pool() const {
  if (const auto* routed = std::get_if<RoutedBackend>(&backend_)) return routed->pool;
  return nullptr;
}

HttpClientResult HttpClient::send(Request request) const { return send(std::move(request), nullptr); }

HttpClientResult HttpClient::send(Request request, StopSignal stop) const {
  if (const auto* direct = std::get_if<DirectBackend>(&backend_)) {
    auto sent = direct->client.execute_logged(std::move(request));
    if (!sent) return tl::unexpected(RouteAwareRequestError::Request{std::move(sent).error()});
    return std::move(*sent);
  }
  const SharedPool& pool = std::get<RoutedBackend>(backend_).pool;
  // The exchange runs on the pool's loop: the span is this thread's.
  if (!request.trace_context) request.trace_context = inject_trace_context();
  // Copied before the request moves into the lambda, for the error built after the wait.
  const std::string url = request.url;
  auto waited = pool->runtime->block_on<RouteAwareResult>([pool, request = std::move(request),
                                                           stop = std::move(stop)](auto done) mutable {
    asio::co_spawn(pool->runtime->executor(), execute_until_stopped(pool, std::move(request), std::move(stop)),
                   [done](std::exception_ptr failure, RouteAwareResult result) {
                     // An exception must not escape the handler, so it becomes an error value;
                     // both branches call `done`, the one way a result reaches the blocked caller.
                     if (failure) {
                       done(tl::unexpected(RouteAwareRequestError::Request{
                           TransportError::builder("the request ended abnormally")}));
                       return;
                     }
                     done(std::move(result));
                   });
  });
  // The outer failure means the wait itself gave no result, the inner one is the request's own
  // error.
  if (!waited) return tl::unexpected(RouteAwareRequestError::Request{TransportError::builder(waited.error(), url)});
  if (!*waited) return tl::unexpected(std::move(*waited).error());
  return std::move((*waited)->response);
}

std::string HttpClient::debug() const {
  if (const auto* direct = std::get_if<DirectBackend>(&backend_)) {
    return fmt::format("HttpClient {{ backend: Direct({}) }}", direct->client.debug());
  }
  return fmt::format("HttpClient {{ backend: Routed({}) }}", std::get<RoutedBackend>(backend_).pool->debug());
}

HttpClient build_routed_http_client(ClientOptions options, const HttpClientFactory& factory, RouteClass route_class,
                                    std::optional<ExtraRootCertificate> extra_root_certificate,
                                    std::optional<ClientIdentity> client_identity) {
  // Assigned even when absent, so an empty argument clears what the options carried.
  options.extra_root_certificate = std::move(extra_root_certificate);
  options.client_identity = std::move(client_identity);
  auto pool = new_route_aware_pool(factory, route_class, std::move(options));
  // retry_with_builtin_tls does nothing on a pool whose tls_fallback is empty.
  enable_tls_fallback(*pool);
  return HttpClient(RoutedBackend{std::move(pool)});
}

}  // namespace tarvo::http_client

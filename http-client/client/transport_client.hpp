#pragma once

// One built HTTP client on libcurl: its settings fixed at build time, one
// multi handle driven by the async runtime, whose connections, name lookups
// and TLS sessions every request sent on it shares, so that a second request
// to the same server reuses the connection. Clones share all of it. Requests
// on one client may run concurrently; one whose cancellation slot is
// signalled leaves at once.

#include "common/concurrency/async_runtime.hpp"
#include "http-client/client/http_types.hpp"
#include "http-client/client/trace_context.hpp"
#include "http-client/cookies/cookie_store.hpp"
#include "http-client/errors/transport_error.hpp"
#include "http-client/tls/tls_material.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/dispatch.hpp>
#include <asio/executor_work_guard.hpp>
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
  std::shared_ptr<const CookieStore> cookie_store;  // none: no cookies kept or sent
  // A local stream socket that carries every connection instead of the network.
  std::optional<std::string> unix_socket_path;
};

inline constexpr long kMaxRedirects = 10;
inline constexpr std::string_view kRequestCancelled = "request cancelled";

using SendResult = tl::expected<Response, TransportError>;

class TransferEngine;

class TransportClient {
 public:
  // Checks what can be checked before a request: the proxy URL, the
  // identity. The client runs on the calling thread's current runtime, else
  // on the process's own current-thread runtime, which only runs while a
  // thread waits in send_request().
  static tl::expected<TransportClient, TransportError> build(TransportSettings settings, HeaderMap default_headers = {},
                                                             RequestLogging request_logging = RequestLogging::Enabled);

  // The default headers merged in, then sent; nothing leaves when a header
  // or the URL cannot be sent. Completes with SendResult, on the handler's
  // executor; an emitted cancellation slot ends it with "request cancelled".
  template <class Token>
  auto async_send_request(Request request, Token&& token) const;
  // Waits for async_send_request() on the client's runtime.
  SendResult send_request(Request request) const;
  // send_request() with its debug event "Request completed" / "Request failed".
  SendResult execute_logged(Request request) const;

  RequestLogging request_logging() const { return request_logging_; }
  bool follows_redirects() const;
  const HeaderMap& default_headers() const { return *default_headers_; }
  std::string debug() const;
  const std::shared_ptr<common::AsyncRuntime>& runtime() const { return runtime_; }

  struct Core;  // the settings and the multi handle, shared by clones

 private:
  using Completion = std::function<void(SendResult)>;
  TransportClient() = default;

  // Installs `cancel` in `slot` when it is connected; returns what starts
  // the exchange.
  std::function<void()> prepare(Request request, asio::cancellation_slot slot, Completion done) const;
  asio::any_io_executor loop_executor() const;

  std::shared_ptr<common::AsyncRuntime> runtime_;
  std::shared_ptr<Core> core_;
  std::shared_ptr<const HeaderMap> default_headers_;
  RequestLogging request_logging_ = RequestLogging::Enabled;
};

// The loop of clients built outside any runtime: driven by the threads that
// wait on their requests, so that a blocking send costs no hand-over to
// another thread. It lives until the process ends, as the clients on it may.
std::shared_ptr<common::AsyncRuntime> process_http_runtime();

// The URL as it may be logged: without user name and password.
std::string loggable_url(const std::string& url);

// The request events, written when the client's request logging is enabled.
void log_request_completed(const TransportClient& client, std::string_view method, std::string_view url,
                           const Response& response);
void log_request_result(const TransportClient& client, std::string_view method, std::string_view url,
                        const SendResult& result);
void log_route_request_failed(const TransportClient& client, std::string_view method, std::string_view url,
                              const TransportError& error);

// For every name of `defaults` the request does not carry, all its values
// in order; the request's own headers always win.
void merge_default_headers(HeaderMap& request_headers, const HeaderMap& defaults);

template <class Token>
auto TransportClient::async_send_request(Request request, Token&& token) const {
  return asio::async_initiate<Token, void(SendResult)>(
      [client = *this](auto handler, Request request) {
        using Handler = decltype(handler);
        auto slot = asio::get_associated_cancellation_slot(handler);
        auto executor = asio::get_associated_executor(handler, client.loop_executor());
        auto shared = std::make_shared<Handler>(std::move(handler));
        auto work = std::make_shared<asio::executor_work_guard<decltype(executor)>>(executor);
        Completion done = [shared, work, executor, slot](SendResult result) mutable {
          asio::dispatch(executor, [shared, work, slot, result = std::move(result)]() mutable {
            if (slot.is_connected()) slot.clear();
            work->reset();
            (*shared)(std::move(result));
          });
        };
        client.prepare(std::move(request), slot, std::move(done))();
      },
      token, std::move(request));
}

}  // namespace tarvo::http_client

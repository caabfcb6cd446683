/*
 * Runs one request and the redirects it leads to through nested coroutines. execute_route_aware
 * holds a lease for the whole call, redirect_loop authorizes each hop's URL, guarded_hop races a
 * hop against revocation and the deadline, and execute_hop sends it and picks a retry. A Call
 * owned by redirect_loop's frame carries the pool, deadline, log texts and last route from hop to
 * hop by reference. A hop gives back its response and perhaps a next request; the loop ends when
 * there is none or on an error. A send consumes its request, so what a retry or a redirect needs
 * is copied before it.
 */
#include "http-client/execute/route_aware_execution.hpp"

#include "common/logging/logging.hpp"
#include "http-client/execute/redirect_rules.hpp"
#include "http-client/pool/blocking_wait.hpp"
#include "http-client/proxy_auth/proxy_auth_pipe.hpp"
#include "http-client/tls/negotiation_failure.hpp"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <variant>

namespace tarvo::http_client {
namespace {

using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

auto log() { return common::logger("tarvo::http_client"); }

constexpr std::string_view kSwitchedToBuiltinTls =
    "HTTP client switched to velora after a TLS protocol negotiation failure "
    "event.name=parvi.http_client.tls_backend_fallback";

constexpr std::string_view kProxySignInFailed = "proxy sign-in failed";

struct HopOutcome {
  Response response;
  // Empty when the response is the final one; otherwise the request the loop sends next.
  std::optional<Request> next;
};
using HopResult = tl::expected<HopOutcome, RouteAwareRequestError>;
using SendOutcome = tl::expected<Response, RouteAwareRequestError>;

// What one call carries from hop to hop.
struct Call {
  SharedPool pool;
  // Fixed once before the first hop, so later hops and retries share what is left; empty means no
  // limit.
  Deadline deadline;
  bool manual_redirects = false;
  // Method and URL of the first request; a later hop's failure or completion is logged under
  // these, not under its own URL.
  std::string log_method;
  std::string log_url;
  bool first_hop = true;
  // Route of the hop before, compared to decide whether Proxy-Authorization may travel on.
  std::optional<ProxySelection> previous_route;
};

RouteAwareRequestError unparsable(const std::string& url, const std::string& why) {
  return RouteAwareRequestError::Request{TransportError::builder("the URL does not parse: " + why, url)};
}

RouteAwareRequestError policy_error(NetworkPolicyError error) { return RouteAwareRequestError::Policy{error}; }

RouteAwareRequestError build_error(ClientBuildError error) {
  return RouteAwareRequestError::Route{ClientRouteError(ClientRouteError::Build{std::move(error)})};
}

bool is_https(const std::string& url) {
  auto parsed = common::Url::parse(url);
  return parsed && parsed->scheme() == "https";
}

bool deadline_passed(const Deadline& deadline) { return deadline && Clock::now() >= *deadline; }

// Sends on `client` as the call sends: quietly when it follows redirects
// itself (it logs the hop), with the client's own events otherwise.
asio::awaitable<SendResult> send_on(const Call& call, const TransportClient& client, Request request) {
  if (call.manual_redirects) co_return co_await client.async_send_request(std::move(request), asio::use_awaitable);
  // Method and URL are copied out first, as the next send moves the request away and the log line
  // comes after it.
  const std::string method = request.method;
  const std::string url = loggable_url(request.url);
  auto result = co_await client.async_send_request(std::move(request), asio::use_awaitable);
  log_request_result(client, method, url, result);
  co_return result;
}

// The built-in TLS retry, or none when it does not apply.
asio::awaitable<std::optional<SendOutcome>> retry_with_builtin_tls(const Call& call, const HopClient& hop,
                                                                   const std::optional<Request>& clone,
                                                                   const TransportError& error,
                                                                   const std::optional<std::string>& pipe_name) {
  const RouteAwareClientPool& pool = *call.pool;
  // All conditions must hold, and uses_tls_fallback is what keeps a hop that already ran on the
  // built-in configuration from repeating the same handshake. A none result here leaves the
  // caller's first error standing.
  if (!pool.tls_fallback || !clone || !is_https(clone->url) || hop.uses_tls_fallback ||
      !is_tls_protocol_negotiation_failure(error)) {
    co_return std::nullopt;
  }
  // The clone is const and a send consumes its request, so a further copy is made to send.
  auto second = clone_request(*clone);
  if (!second) co_return std::nullopt;
  // A client for a pipe is built anew on that pipe's path. Without a pipe, a client stored for the
  // route is preferred over building another.
  auto client = [&]() -> tl::expected<TransportClient, ClientBuildError> {
    if (pipe_name) return build_pipe_client(pool, hop.route, *pipe_name, true);
    if (auto stored = pool.tls_fallback->fallback_client(hop.route)) return std::move(*stored);
    return build_fallback_client(pool, hop.route);
  }();
  // From here on a failure is returned as an outcome, not as none, so it replaces the negotiation
  // error.
  if (!client) co_return SendOutcome(tl::unexpected(build_error(std::move(client).error())));
  // The failed attempt used up time, so the time-out is worked out again before the second send.
  if (auto applied = apply_remaining_deadline(*second, call.deadline); !applied) {
    co_return SendOutcome(tl::unexpected(std::move(applied).error()));
  }
  const std::string url = second->url;
  auto sent = co_await send_on(call, *client, std::move(*second));
  if (!sent) co_return SendOutcome(tl::unexpected(RouteAwareRequestError::Request{std::move(sent).error()}));
  log()->info("{}", kSwitchedToBuiltinTls);
  // Remembered only after a successful send, and not for a pipe: that client is tied to a path
  // which belongs to this one request.
  if (!pipe_name) {
    if (auto parsed = common::Url::parse(url)) pool.tls_fallback->remember_fallback(*parsed, hop.route, *client);
  }
  co_return SendOutcome(std::move(*sent));
}

// Sets the flag when the awaiting coroutine leaves, by any road.
struct AbandonOnExit {
  // Shared ownership, because the blocking sign-in keeps its own reference and may still run after
  // the coroutine frame is gone.
  std::shared_ptr<std::atomic<bool>> flag = std::make_shared<std::atomic<bool>>(false);
  ~AbandonOnExit() { flag->store(true); }
};

// The retry through an authenticating proxy tunnel, or none when it does
// not apply or the tunnel could not be opened (the first error stands).
asio::awaitable<std::optional<SendOutcome>> retry_through_proxy_auth(const Call& call, const HopClient& hop,
                                                                     const std::optional<Request>& clone) {
  const RouteAwareClientPool& pool = *call.pool;
  // A route that does not use a proxy has nothing to sign in to, and without a clone there is
  // nothing to send again.
  const auto* proxy = std::get_if<UseProxy>(&hop.route);
  if (proxy == nullptr || !clone) co_return std::nullopt;
  auto second = clone_request(*clone);
  if (!second || !is_https(second->url)) co_return std::nullopt;

  // Stays empty for a proxy reached in plain http; only an https proxy needs TLS settings of its
  // own, apart from those of the target server.
  std::optional<TlsClientConfig> proxy_tls;
  auto proxy_url = common::Url::parse(proxy->proxy_url);
  if (proxy_url && proxy_url->scheme() == "https") {
    auto config = build_proxy_tls_config(pool.client_options.extra_root_certificate, pool.client_options.client_identity);
    if (!config) co_return std::nullopt;
    proxy_tls = std::move(*config);
  }
  // value() holds here because is_https has just parsed the same text.
  ProxyAuthPipeSettings settings{proxy->proxy_url, common::Url::parse(second->url).value(), proxy_tls,
                                 pool.client_options.connect_timeout};
  // Lives as long as this coroutine, so the flag turns true on a cancellation during the wait as
  // well as on a normal return.
  AbandonOnExit abandon;
  using Opened = tl::expected<std::unique_ptr<ProxyAuthPipe>, IoError>;
  // Named before the wait: g++ 12 destroys temporaries of a co_await twice.
  std::function<Opened()> open = [settings, flag = abandon.flag]() -> Opened {
    auto tunnel = authenticate_with_deadline(settings, flag);
    if (!tunnel) return tl::unexpected(std::move(tunnel).error());
    return ProxyAuthPipe::open(next_proxy_auth_pipe_name(), settings, std::move(*tunnel));
  };
  auto opened = co_await async_blocking<Opened>(std::move(open), asio::use_awaitable);
  // Two layers of failure: the outer one means the blocking job gave no result, the inner one that
  // the sign-in or the pipe failed.
  if (!opened) co_return std::nullopt;
  if (!*opened) {
    // A sign-in that timed out ends the request as a timeout, while other sign-in failures return
    // none and keep the 407.
    if (opened->error().kind() == IoErrorKind::TimedOut) co_return SendOutcome(tl::unexpected(RouteAwareRequestError::Timeout{}));
    // The proxy's 407 stands as the request's error; why sign-in failed (a
    // missing ticket or helper, a refusal) is told here. No token is in it.
    log()->warn("{}: {}", kProxySignInFailed, opened->error().message());
    co_return std::nullopt;
  }
  // Owned by this frame until both possible sends below have ended, since their clients are built
  // on its path.
  std::unique_ptr<ProxyAuthPipe> pipe = std::move(**opened);
  auto client = build_pipe_client(pool, hop.route, pipe->path(), hop.uses_tls_fallback);
  if (!client) co_return SendOutcome(tl::unexpected(build_error(std::move(client).error())));
  // Kept for the TLS retry below, as the send takes `second`. Its time-out need not be current:
  // the retry applies the deadline again.
  std::optional<Request> kept = clone_request(*second);
  if (auto applied = apply_remaining_deadline(*second, call.deadline); !applied) {
    co_return SendOutcome(tl::unexpected(std::move(applied).error()));
  }
  auto sent = co_await send_on(call, *client, std::move(*second));
  if (sent) co_return SendOutcome(std::move(*sent));
  // The tunnel may open and the TLS handshake with the target still fail, so the built-in TLS
  // retry is tried through the same pipe. Carrying uses_tls_fallback over stops it when this
  // client already used that configuration.
  HopClient piped{*client, hop.route, hop.uses_tls_fallback};
  const std::optional<std::string> through = pipe->path();
  auto retried = co_await retry_with_builtin_tls(call, piped, kept, sent.error(), through);
  if (retried) co_return std::move(*retried);
  // The error met through the tunnel replaces the 407 that led here.
  co_return SendOutcome(tl::unexpected(RouteAwareRequestError::Request{std::move(sent).error()}));
}

// Takes a hop from client lookup to the next request. The order matters: headers and time-out are
// settled first, then copied, then sent, so that retries and the redirect start from the headers
// that really went out.
asio::awaitable<HopResult> execute_hop(Call& call, Request request) {
  // The lookup takes the text by move, while request.url is still read below, hence the copy.
  std::string hop_url_text = request.url;
  auto hop_client = co_await client_for_url(call.pool, std::move(hop_url_text));
  if (!hop_client) co_return tl::unexpected(RouteAwareRequestError::Route{std::move(hop_client).error()});
  const HopClient& hop = *hop_client;

  // Default headers are merged on the first hop only. Merging again after a redirect could put
  // back a header that strip_sensitive_headers removed at a change of origin.
  if (call.first_hop) {
    if (auto parsed = common::Url::parse(request.url); !parsed) {
      co_return tl::unexpected(unparsable(request.url, parsed.error()));
    }
    call.log_url = loggable_url(request.url);
    merge_default_headers(request.headers, call.pool->default_headers);
    call.first_hop = false;
  }
  // Credentials meant for one proxy must not reach another proxy or a direct server. If hop 1 went
  // through a proxy and hop 2 goes direct, the routes differ and the header goes; the first hop
  // has no previous route and keeps it.
  if (call.previous_route && *call.previous_route != hop.route) remove_header(request.headers, "Proxy-Authorization");
  call.previous_route = hop.route;
  if (auto applied = apply_remaining_deadline(request, call.deadline); !applied) {
    co_return tl::unexpected(std::move(applied).error());
  }
  const HopRequestCopy copy{request.method, request.headers, request.sensitive_headers, request.total_timeout};
  // May be empty when the request cannot be cloned; then neither retry applies, and redirects that
  // keep the method find nothing to send.
  const std::optional<Request> clone = clone_request(request);
  // value() holds because redirect_loop parsed this URL before starting the hop.
  const auto hop_url = common::Url::parse(request.url).value();

  auto sent = co_await send_on(call, hop.client, std::move(request));
  SendOutcome outcome = tl::unexpected(RouteAwareRequestError::Timeout{});
  if (sent) {
    outcome = std::move(*sent);
  } else {
    const TransportError error = std::move(sent).error();
    const RouteAwareRequestError wrapped = RouteAwareRequestError::Request{error};
    std::optional<SendOutcome> retried;
    // A 407 while connecting goes to the proxy sign-in, which can fall back to built-in TLS by
    // itself; other failures are only checked for a TLS negotiation failure.
    if (error.is_connect() && is_proxy_authentication_required(wrapped)) {
      retried = co_await retry_through_proxy_auth(call, hop, clone);
    } else {
      const std::optional<std::string> no_pipe;
      retried = co_await retry_with_builtin_tls(call, hop, clone, error, no_pipe);
    }
    outcome = retried ? std::move(*retried) : SendOutcome(tl::unexpected(wrapped));
  }
  if (!outcome) {
    if (const auto* failed = std::get_if<RouteAwareRequestError::Request>(&outcome.error().variant())) {
      // The transfer stopped at the deadline the call set on it.
      if (failed->error.is_timeout() && deadline_passed(call.deadline)) {
        co_return tl::unexpected(RouteAwareRequestError::Timeout{});
      }
      // send_on stayed quiet in this mode, so the failure is logged here, once the retries are
      // over.
      if (call.manual_redirects) log_route_request_failed(hop.client, call.log_method, call.log_url, failed->error);
    }
    co_return tl::unexpected(std::move(outcome).error());
  }
  // Without manual redirects the answer is final whatever its status.
  if (!call.manual_redirects) co_return HopOutcome{std::move(*outcome), std::nullopt};
  std::optional<Request> next;
  if (auto target = redirect_target(*outcome, hop_url)) next = redirect_request_for(outcome->status, copy, clone, *target);
  // Logged only when nothing follows, so a chain of redirects yields one completion event.
  if (!next) log_request_completed(hop.client, call.log_method, call.log_url, *outcome);
  co_return HopOutcome{std::move(*outcome), std::move(next)};
}

// Ends when one of the leases is revoked; polls, as revocation is cooperative.
asio::awaitable<void> watch_revocation(std::shared_ptr<NetworkLease> call_lease, std::shared_ptr<NetworkLease> hop_lease) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  // Tested before the first wait, so a lease already revoked ends this at once. A null lease
  // counts as not revoked, which lets either argument be null.
  while (!is_revoked(call_lease) && !is_revoked(hop_lease)) {
    timer.expires_after(kRevocationPoll);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

asio::awaitable<void> wait_for_deadline(Deadline deadline) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  if (deadline) {
    timer.expires_at(*deadline);
  } else {
    // With no deadline the timer is set to the end of the clock, so this side of the race does not
    // win.
    timer.expires_at(Clock::time_point::max());
  }
  co_await timer.async_wait(asio::use_awaitable);
}

// One hop raced against a revocation and the deadline.
asio::awaitable<HopResult> guarded_hop(Call& call, Request request, const std::shared_ptr<NetworkLease>& call_lease,
                                       const std::shared_ptr<NetworkLease>& hop_lease) {
  if (is_revoked(call_lease) || is_revoked(hop_lease)) co_return tl::unexpected(policy_error(NetworkPolicyError::Revoked));
  // This timeout is what remains when the deadline wins a race, as only index 0 overwrites it.
  HopResult result = tl::unexpected(RouteAwareRequestError::Timeout{});
  if (call_lease || hop_lease) {
    // The side that ends first cancels the others. Index 0 is the hop, 1 the revocation and 2 the
    // deadline, so reordering the operands changes the meaning of the tests below.
    auto raced = co_await (execute_hop(call, std::move(request)) || watch_revocation(call_lease, hop_lease) ||
                           wait_for_deadline(call.deadline));
    if (raced.index() == 0) result = std::move(std::get<0>(raced));
    if (raced.index() == 1) co_return tl::unexpected(policy_error(NetworkPolicyError::Revoked));
  } else if (call.deadline) {
    auto raced = co_await (execute_hop(call, std::move(request)) || wait_for_deadline(call.deadline));
    if (raced.index() == 0) result = std::move(std::get<0>(raced));
  } else {
    result = co_await execute_hop(call, std::move(request));
  }
  // Leases are polled every 20 ms: one revoked 5 ms after a poll, with the hop ending 5 ms later,
  // goes unseen by the watcher. This check keeps that response from being handed out.
  if (is_revoked(call_lease) || is_revoked(hop_lease)) co_return tl::unexpected(policy_error(NetworkPolicyError::Revoked));
  co_return result;
}

std::string scheme_text(const std::string& url) {
  auto parsed = common::Url::parse(url);
  return parsed ? parsed->scheme() : std::string();
}

asio::awaitable<RouteAwareResult> redirect_loop(SharedPool pool, Request request,
                                                const std::shared_ptr<NetworkLease>& call_lease) {
  Call call;
  call.pool = pool;
  call.manual_redirects = follows_redirects_itself(*pool);
  call.log_method = request.method;
  call.log_url = loggable_url(request.url);
  // With a total of 10 s and a first hop that takes 4 s, the second hop gets 6 s, not another 10.
  if (request.total_timeout) call.deadline = Clock::now() + *request.total_timeout;
  int redirects = 0;
  while (true) {
    auto url = common::Url::parse(request.url);
    if (!url) {
      co_return tl::unexpected(unparsable(request.url, url.error()));
    }
    // Asked anew for each hop, since a redirect may lead to a host the policy does not allow.
    auto hop_lease = authorize_url(pool->http_client_factory.network_policy, *url);
    if (!hop_lease) co_return tl::unexpected(policy_error(hop_lease.error()));
    auto outcome = co_await guarded_hop(call, std::move(request), call_lease, *hop_lease);
    if (!outcome) co_return tl::unexpected(std::move(outcome).error());
    // The lease leaves with the response; the policy state holds just a weak pointer, so the
    // response's holder keeps it alive.
    if (!outcome->next) co_return RoutedResponse{std::move(outcome->response), std::move(*hop_lease)};

    Request next = std::move(*outcome->next);
    // Stored before the checks below, so a redirect that is then refused is observed too.
    if (const auto& observer = pool->client_options.redirect_observer) observer->store(1);
    const std::string scheme = scheme_text(next.url);
    // A URL that does not parse gives an empty scheme and is turned away here, which is why
    // value() holds below.
    if (scheme != "http" && scheme != "https") {
      co_return tl::unexpected(RouteAwareRequestError::UnsupportedRedirectScheme{scheme});
    }
    // Checked before counting: the tenth redirect arrives with redirects at 9 and is followed, the
    // eleventh finds 10 and fails. One call thus makes at most eleven hops.
    if (redirects >= kMaxFollowedRedirects) co_return tl::unexpected(RouteAwareRequestError::TooManyRedirects{});
    const auto next_url = common::Url::parse(next.url).value();
    // Compared with the hop just left, not with the first URL, so each change of origin along the
    // chain strips again.
    strip_sensitive_headers(next, next_url, *url, pool->http_client_factory.protect_sensitive_headers);
    set_redirect_referer(next.headers, *url, next_url);
    request = std::move(next);
    ++redirects;
  }
}

}  // namespace

// With no deadline the request keeps its own time-out. Otherwise 1500.2 ms left becomes 1501 ms,
// and 0.3 ms becomes 1; cut down to 0, it would mean no time-out at all to libcurl.
tl::expected<void, RouteAwareRequestError> apply_remaining_deadline(Request& request, const Deadline& deadline) {
  if (!deadline) return {};
  const auto now = Clock::now();
  if (*deadline <= now) return tl::unexpected(RouteAwareRequestError::Timeout{});
  // libcurl counts whole milliseconds; what is left is rounded up to one.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now);
  request.total_timeout = std::max(left, std::chrono::milliseconds(1));
  return {};
}

// The first URL is authorized here and again in redirect_loop. This lease spans the whole call, so
// revoking it stops later hops too, while each hop's own lease covers that hop.
asio::awaitable<RouteAwareResult> execute_route_aware(SharedPool pool, Request request) {
  auto url = common::Url::parse(request.url);
  if (!url) {
    co_return tl::unexpected(unparsable(request.url, url.error()));
  }
  auto lease = authorize_url(pool->http_client_factory.network_policy, *url);
  if (!lease) co_return tl::unexpected(policy_error(lease.error()));
  if (is_revoked(*lease)) co_return tl::unexpected(policy_error(NetworkPolicyError::Revoked));
  auto result = co_await redirect_loop(std::move(pool), std::move(request), *lease);
  // Catches a revocation that came after the last hop's own check.
  if (is_revoked(*lease)) co_return tl::unexpected(policy_error(NetworkPolicyError::Revoked));
  co_return result;
}

}  // namespace tarvo::http_client

/*
 * Picks the HTTP client for a URL and keeps built clients for reuse. client_for_url first turns
 * the URL into a proxy route, then asks the TLS fallback memory, then the client cache, and on a
 * miss takes the build permit and constructs a client on the blocking pool. A finished
 * construction stores its client before it gives the permit back, so requests waiting for the same
 * route can find it. The cache and the fallback memory each have their own lock, and neither is
 * held while a client is built.
 */
#include "http-client/pool/route_aware_pool.hpp"

#include "common/text/ascii.hpp"
#include "http-client/errors/text_error.hpp"
#include "http-client/pool/blocking_wait.hpp"
#include "http-client/proxy/outbound_proxy.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace tarvo::http_client {
namespace {

// The shifted old hash takes part in each step, so the order of the mixed values matters and
// callers must feed them in a fixed order.
void mix(std::size_t& hash, std::size_t value) { hash ^= value + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2); }

// Gives the build lock's permit back when the construction that holds it ends.
struct BuildPermit {
  std::shared_ptr<BuildLock> lock;
  explicit BuildPermit(std::shared_ptr<BuildLock> held) : lock(std::move(held)) {}
  // A copy would take a second value out of the channel when it ends and so release a permit held
  // by someone else. Sharing goes through a shared_ptr instead.
  BuildPermit(const BuildPermit&) = delete;
  BuildPermit& operator=(const BuildPermit&) = delete;
  // Taking the value out empties the channel's one slot, which lets a waiting async_send in
  // client_for_url go on.
  ~BuildPermit() { lock->try_receive([](asio::error_code, bool) {}); }
};

using CacheMap = std::unordered_map<ProxySelection, TransportClient, RouteKeyHash>;

// Returns a copy, so the lock is released before the client is used and a later eviction does not
// touch it.
std::optional<TransportClient> cached(ClientCache& cache, const ProxySelection& route) {
  auto guard = cache.lock();
  if (!guard) client_cache_lock_poisoned(guard.error().message());
  const CacheMap& map = **guard;
  if (const auto it = map.find(route); it != map.end()) return it->second;
  return std::nullopt;
}

// Owns or shares all it uses, because the blocking task runs to its end even when the waiting
// request was cancelled and its coroutine is gone. It has to stay copyable to fit in a
// std::function, hence the shared permit.
struct Construction {
  HttpClientFactory factory;
  ClientOptions options;
  ProxySelection route;
  RouteClass route_class;
  ProxyMode proxy_mode;
  std::shared_ptr<ClientCache> cache;
  std::shared_ptr<BuildPermit> permit;

  tl::expected<TransportClient, ClientBuildError> operator()() {
    auto client = build();
    // The insertion must come before the permit goes back: the next holder looks in the cache
    // again and would otherwise build the same route twice. A failed build is not cached, so a
    // later request tries again.
    if (client) insert_cached_client(*cache, route, *client);
    permit.reset();
    return client;
  }

  tl::expected<TransportClient, ClientBuildError> build() {
    // RouteAwareIfSystemProxy counts as routed only under RespectSystemProxy. Under LibraryDefault
    // it builds a direct client with false as the second argument, while Off builds one with true.
    const bool routed = proxy_mode == ProxyMode::RouteAware ||
                        (proxy_mode == ProxyMode::RouteAwareIfSystemProxy &&
                         factory.outbound_proxy_policy == OutboundProxyPolicy::RespectSystemProxy);
    if (routed) return build_routed_transport_client(factory, options, route_class, route);
    return build_direct_transport_client(options, proxy_mode != ProxyMode::RouteAwareIfSystemProxy);
  }
};

tl::expected<ProxySelection, ClientRouteError> resolve_failure(std::string text) {
  return tl::unexpected(ClientRouteError(ClientRouteError::Resolve{IoError::custom(IoErrorKind::Other, std::move(text))}));
}

asio::awaitable<tl::expected<ProxySelection, ClientRouteError>> route_of(const RouteAwareClientPool& pool,
                                                                        const std::string& url) {
  // A mode outside the enum, such as 3, is treated like Off here, and build() also gives it a
  // direct client.
  if (pool.direct_only || pool.proxy_mode == ProxyMode::Off || static_cast<std::uint8_t>(pool.proxy_mode) > 2) {
    co_return NoProxy{};
  }
  const OutboundProxyPolicy policy = pool.http_client_factory.outbound_proxy_policy;
  if (policy == OutboundProxyPolicy::LibraryDefault) co_return ClientDefault{};
  SystemProxyCache& cache = pool.proxy_cache ? *pool.proxy_cache : system_proxy_cache();
  // An answer already in the cache avoids the trip to the blocking pool.
  if (auto answer = peek_system_proxy(url, cache)) co_return *answer;
  using Selected = tl::expected<ProxySelection, ClientRouteError>;
  // Named before the wait: g++ 12 destroys temporaries of a co_await twice.
  std::function<Selected()> resolve = [policy, url, cache_owner = pool.proxy_cache, &cache,
                                       read = pool.read_proxy_settings] {
    // The captured cache_owner keeps a pool's own cache alive if the request is cancelled while
    // this still runs. It is null when the process cache is used.
    return select_outbound_proxy(policy, url, cache, read);
  };
  auto resolved = co_await async_blocking<Selected>(std::move(resolve), asio::use_awaitable);
  // This outer error means the wait or the task failed. A failure reported by the selection itself
  // is inside the value and is passed on unchanged below.
  if (!resolved) co_return resolve_failure(std::move(resolved).error());
  co_return std::move(*resolved);
}

}  // namespace

std::size_t RouteKeyHash::random_seed() {
  std::size_t seed = 0;
  // If RAND_bytes gives no bytes, the address of the local is hashed as the seed instead.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&seed), sizeof seed) != 1) seed = std::hash<const void*>{}(&seed);
  return seed;
}

std::size_t RouteKeyHash::operator()(const ProxySelection& route) const {
  std::size_t hash = seed;
  // ClientDefault and NoProxy carry no text here, so the variant index is what tells them apart.
  mix(hash, route.index());
  if (const auto* proxy = std::get_if<UseProxy>(&route)) {
    mix(hash, std::hash<std::string>{}(proxy->proxy_url));
    mix(hash, proxy->no_proxy ? std::hash<std::string>{}(*proxy->no_proxy) + 1 : 0);
  }
  return hash;
}

std::string route_key_debug(const ProxySelection& route) {
  if (std::holds_alternative<ClientDefault>(route)) return "ClientDefault";
  if (std::holds_alternative<NoProxy>(route)) return "NoProxy";
  const auto& proxy = std::get<UseProxy>(route);
  return fmt::format("UseProxy {{ proxy_url: \"{}\", no_proxy: {} }}", proxy.proxy_url,
                     proxy.no_proxy ? fmt::format("Some(\"{}\")", *proxy.no_proxy) : std::string("None"));
}

std::size_t TlsFallbackMemory::DestinationHash::operator()(const Destination& destination) const {
  std::size_t hash = route_hash(destination.route);
  mix(hash, std::hash<std::string>{}(destination.host));
  mix(hash, destination.port);
  return hash;
}

std::optional<TlsFallbackMemory::Destination> TlsFallbackMemory::destination_of(const common::Url& url,
                                                                               const ProxySelection& route) {
  if (url.scheme() != "https" || !url.host() || url.host()->empty()) return std::nullopt;
  // The host is lowered and a missing port becomes 443, so Example.COM without a port and
  // example.com with port 443 give one key.
  return Destination{common::ascii_lower(*url.host()), url.port().value_or(443), route};
}

bool TlsFallbackMemory::remembers_fallback(const common::Url& url, const ProxySelection& route) const {
  const auto key = destination_of(url, route);
  if (!key) return false;
  std::lock_guard lock(mutex_);
  return destinations_.contains(*key);
}

std::optional<TransportClient> TlsFallbackMemory::fallback_client(const ProxySelection& route) const {
  std::lock_guard lock(mutex_);
  if (const auto it = clients_.find(route); it != clients_.end()) return it->second;
  return std::nullopt;
}

// Keeps one client for each route that a remembered destination uses. URLs without a destination
// key, such as plain http ones, are ignored.
void TlsFallbackMemory::remember_fallback(const common::Url& url, const ProxySelection& route, TransportClient client) {
  auto key = destination_of(url, route);
  if (!key) return;
  std::lock_guard lock(mutex_);
  // A known destination returns before the eviction, so repeating it costs no other entry.
  if (destinations_.contains(*key)) return;
  if (destinations_.size() >= kMaxFallbackDestinations) {
    // Copied because the erase below destroys the element that holds it.
    const ProxySelection evicted_route = destinations_.begin()->route;
    destinations_.erase(destinations_.begin());
    const bool still_used =
        std::any_of(destinations_.begin(), destinations_.end(), [&](const auto& kept) { return kept.route == evicted_route; });
    // The client goes only with the last destination on its route. If the new destination has that
    // same route, try_emplace below puts its client in afresh.
    if (!still_used) clients_.erase(evicted_route);
  }
  // Two hosts on one route share the client stored first; the second one passed in is dropped.
  clients_.try_emplace(route, std::move(client));
  destinations_.insert(std::move(*key));
}

void insert_cached_client(ClientCache& cache, const ProxySelection& route, const TransportClient& client) {
  auto guard = cache.lock();
  if (!guard) client_cache_lock_poisoned(guard.error().message());
  CacheMap& map = **guard;
  // With 16 entries, one is erased to leave 15 before the insertion.
  if (map.size() >= kMaxCachedClients) map.erase(map.begin());
  map.insert_or_assign(route, client);
}

std::string RouteAwareClientPool::debug() const {
  return fmt::format("RouteAwareClientPool {{ http_client_factory: {}, route_class: {}, .. }}",
                     http_client_factory.debug(), route_class_name(route_class));
}

SharedPool new_route_aware_pool(HttpClientFactory factory, RouteClass route_class, ClientOptions options) {
  auto pool = std::make_shared<RouteAwareClientPool>();
  pool->default_headers = std::move(options.default_headers).value_or(HeaderMap{});
  // Moving the headers out leaves the optional engaged, so it is reset: the pool holds the headers
  // and the clients built from these options get none.
  options.default_headers.reset();
  pool->http_client_factory = std::move(factory);
  pool->client_options = std::move(options);
  pool->client_cache = std::make_shared<ClientCache>();
  pool->runtime = process_http_runtime();
  // Capacity 1 makes the channel a lock: the first send completes at once, the second waits until
  // the value is taken out. The runtime must be set first, as the channel uses its executor.
  pool->build_lock = std::make_shared<BuildLock>(pool->runtime->executor(), 1);
  pool->direct_only = false;
  pool->proxy_mode = ProxyMode::RouteAware;
  pool->route_class = route_class;
  return pool;
}

// The pointer is read without a lock, so set it before requests share the pool. A second call
// starts with an empty memory.
void enable_tls_fallback(RouteAwareClientPool& pool) { pool.tls_fallback = std::make_shared<TlsFallbackMemory>(); }

// When this holds, the builders below switch off redirects inside the client, so that a redirect
// is not followed there with the route chosen for the first URL.
bool follows_redirects_itself(const RouteAwareClientPool& pool) {
  const HttpClientFactory& factory = pool.http_client_factory;
  return pool.client_options.follow_redirects &&
         (factory.outbound_proxy_policy == OutboundProxyPolicy::RespectSystemProxy ||
          factory.network_policy.state != nullptr || factory.protect_sensitive_headers || pool.tls_fallback != nullptr);
}

asio::awaitable<tl::expected<HopClient, ClientRouteError>> client_for_url(SharedPool pool, std::string url) {
  auto route = co_await route_of(*pool, url);
  if (!route) co_return tl::unexpected(std::move(route).error());
  // Asked before the cache, which may hold the ordinary client of the same route. If either the
  // destination or its client is absent, the normal path goes on.
  if (pool->tls_fallback) {
    if (auto parsed = common::Url::parse(url); parsed && pool->tls_fallback->remembers_fallback(*parsed, *route)) {
      if (auto client = pool->tls_fallback->fallback_client(*route)) co_return HopClient{std::move(*client), *route, true};
    }
  }
  if (auto client = cached(*pool->client_cache, *route)) co_return HopClient{std::move(*client), *route, false};

  // as_tuple delivers a cancelled wait as an error code instead of an exception.
  auto [acquired] = co_await pool->build_lock->async_send(asio::error_code{}, true, asio::experimental::as_tuple(asio::use_awaitable));
  if (acquired) {
    co_return tl::unexpected(ClientRouteError(ClientRouteError::BuildTask{
        std::make_shared<TextError>("JoinError", std::string(kBlockingWaitCancelled))}));
  }
  auto permit = std::make_shared<BuildPermit>(pool->build_lock);
  // Another request may have built this route during the wait. Of two requests that miss together,
  // the second finds the first one's client here, and leaving drops its permit.
  if (auto client = cached(*pool->client_cache, *route)) co_return HopClient{std::move(*client), *route, false};

  // The permit moves into the construction, so cancelling this request does not admit a second
  // build while the first still runs.
  Construction construction{pool->http_client_factory, pool->client_options, *route, pool->route_class,
                            pool->proxy_mode, pool->client_cache, std::move(permit)};
  if (follows_redirects_itself(*pool)) construction.options.follow_redirects = false;
  using Built = tl::expected<TransportClient, ClientBuildError>;
  std::function<Built()> build = std::move(construction);
  auto outcome = co_await async_blocking<Built>(std::move(build), asio::use_awaitable);
  // The outer error means the task gave no result; the inner one below is the builder's own
  // failure.
  if (!outcome) {
    co_return tl::unexpected(
        ClientRouteError(ClientRouteError::BuildTask{std::make_shared<TextError>("JoinError", std::move(outcome).error())}));
  }
  if (!*outcome) co_return tl::unexpected(ClientRouteError(ClientRouteError::Build{std::move(*outcome).error()}));
  co_return HopClient{std::move(**outcome), *route, false};
}

// The result is not put in the client cache, where it would also serve destinations that need no
// fallback.
tl::expected<TransportClient, ClientBuildError> build_fallback_client(const RouteAwareClientPool& pool,
                                                                      const ProxySelection& route) {
  ClientOptions options = pool.client_options;
  options.force_builtin_tls = true;
  if (follows_redirects_itself(pool)) options.follow_redirects = false;
  return build_routed_transport_client(pool.http_client_factory, std::move(options), pool.route_class, route);
}

tl::expected<TransportClient, ClientBuildError> build_pipe_client(const RouteAwareClientPool& pool,
                                                                  const ProxySelection& route,
                                                                  const std::string& pipe_name,
                                                                  bool force_builtin_tls) {
  ClientOptions options = pool.client_options;
  options.follow_redirects = false;
  options.named_pipe = pipe_name;
  // False leaves the pool's own setting as it is, so this can turn built-in TLS on but not off.
  if (force_builtin_tls) options.force_builtin_tls = true;
  return build_routed_transport_client(pool.http_client_factory, std::move(options), pool.route_class, route);
}

void client_cache_lock_poisoned(std::string_view lock_debug) {
  // The length is passed with the text because a string_view need not end in a null character.
  std::fprintf(stderr, "%s: %.*s\n", kClientCacheLockPoisoned.data(), static_cast<int>(lock_debug.size()),
               lock_debug.data());
  std::abort();
}

}  // namespace tarvo::http_client

#pragma once

// The clients behind a routed HTTP client: one built client per proxy route
// (the proxy selection of a URL), built one at a time on the blocking-task
// pool and cached, at most 16; the TLS fallback memory of https
// destinations whose system TLS stack agreed no protocol, served the route's
// built-in-TLS client; and the two one-request clients of the execution (the
// built-in-TLS client of a route, the client whose transport is a proxy
// authentication socket).

#include "common/concurrency/async_runtime.hpp"
#include "common/concurrency/poison_mutex.hpp"
#include "common/url/url.hpp"
#include "http-client/client/client_builder.hpp"
#include "http-client/errors/client_errors.hpp"
#include "http-client/proxy/outbound_proxy.hpp"
#include "http-client/proxy/proxy_rules.hpp"

#include <asio/awaitable.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <tl/expected.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace tarvo::http_client {

inline constexpr std::size_t kMaxCachedClients = 16;
inline constexpr std::size_t kMaxFallbackDestinations = 16;
inline constexpr std::string_view kClientCacheLockPoisoned = "route-aware client cache lock should not be poisoned";
inline constexpr std::string_view kBuildTaskFailed = "HTTP transport construction task failed: ";

// Hashes a route over its variant and texts, with keys drawn per map.
struct RouteKeyHash {
  std::size_t seed = random_seed();
  std::size_t operator()(const ProxySelection& route) const;
  static std::size_t random_seed();
};

std::string route_key_debug(const ProxySelection& route);

enum class ProxyMode : std::uint8_t { Off = 0, RouteAware = 1, RouteAwareIfSystemProxy = 2 };

class TlsFallbackMemory {
 public:
  bool remembers_fallback(const common::Url& url, const ProxySelection& route) const;
  std::optional<TransportClient> fallback_client(const ProxySelection& route) const;
  void remember_fallback(const common::Url& url, const ProxySelection& route, TransportClient client);

 private:
  struct Destination {
    std::string host;  // ASCII lower case
    std::uint16_t port = 0;
    ProxySelection route;
    friend bool operator==(const Destination&, const Destination&) = default;
  };
  struct DestinationHash {
    RouteKeyHash route_hash;
    std::size_t operator()(const Destination& destination) const;
  };
  static std::optional<Destination> destination_of(const common::Url& url, const ProxySelection& route);

  mutable std::mutex mutex_;
  std::unordered_set<Destination, DestinationHash> destinations_;
  std::unordered_map<ProxySelection, TransportClient, RouteKeyHash> clients_;
};

using ClientCache = common::PoisonMutex<std::unordered_map<ProxySelection, TransportClient, RouteKeyHash>>;
// One permit: a value sits in the channel while a construction runs.
using BuildLock = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;

struct RouteAwareClientPool {
  HttpClientFactory http_client_factory;
  ClientOptions client_options;
  HeaderMap default_headers;
  std::shared_ptr<ClientCache> client_cache;
  std::shared_ptr<BuildLock> build_lock;
  std::shared_ptr<TlsFallbackMemory> tls_fallback;
  bool direct_only = false;
  ProxyMode proxy_mode = ProxyMode::RouteAware;
  RouteClass route_class = RouteClass::Other;
  // The loop every request of the pool and every client it builds runs on.
  std::shared_ptr<common::AsyncRuntime> runtime;
  // Where routes come from: the process's proxy cache and the desktop's
  // settings, unless the owner names its own.
  std::shared_ptr<SystemProxyCache> proxy_cache;
  DesktopProxyReader read_proxy_settings = platform::current_user_proxy_settings;

  std::string debug() const;
};

using SharedPool = std::shared_ptr<RouteAwareClientPool>;

struct HopClient {
  TransportClient client;
  ProxySelection route;
  bool uses_tls_fallback = false;
};

// Under the cache lock: a full cache first loses one entry (any one), then
// the route's client replaces any earlier one.
void insert_cached_client(ClientCache& cache, const ProxySelection& route, const TransportClient& client);

SharedPool new_route_aware_pool(HttpClientFactory factory, RouteClass route_class, ClientOptions options);
void enable_tls_fallback(RouteAwareClientPool& pool);
bool follows_redirects_itself(const RouteAwareClientPool& pool);

// Runs on the pool's runtime.
asio::awaitable<tl::expected<HopClient, ClientRouteError>> client_for_url(SharedPool pool, std::string url);

tl::expected<TransportClient, ClientBuildError> build_fallback_client(const RouteAwareClientPool& pool,
                                                                      const ProxySelection& route);
tl::expected<TransportClient, ClientBuildError> build_pipe_client(const RouteAwareClientPool& pool,
                                                                  const ProxySelection& route,
                                                                  const std::string& pipe_name,
                                                                  bool force_builtin_tls);

// Stops the process: a holder of the cache lock failed inside it.
[[noreturn]] void client_cache_lock_poisoned(std::string_view lock_debug);

}  // namespace tarvo::http_client

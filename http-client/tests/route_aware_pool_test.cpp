// The route-aware pool with real clients: one construction for concurrent
// first requests, the cache bound, failed constructions left uncached, a
// requester that leaves while its construction runs, the pipe client's
// redirect setting, and the TLS fallback memory's bounds.

#include "http-client/handle/http_client.hpp"
#include "tests/support/http_stand_in.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wait.hpp"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <thread>

namespace tarvo::http_client {
namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The clients the pool's cache holds, one per route that has one.
std::size_t cached_clients(const RouteAwareClientPool& pool) {
  // The lock can be refused, so the guard is tested before it is read. A refused lock fails the
  // calling test here and counts as 0 clients instead of being dereferenced.
  auto guard = pool.client_cache->lock();
  EXPECT_TRUE(guard) << "the client cache is poisoned";
  return guard ? (*guard)->size() : 0;
}

HttpClient routed_client(const testing::HttpStandIn& stand_in, HttpClientFactory factory = {}) {
  auto roots = parse_extra_root_certificate(read_file(stand_in.ca_file())).value();
  return build_routed_http_client(ClientOptions{}, factory, RouteClass::Other, std::move(roots), std::nullopt);
}

TEST(RouteAwarePool, ConcurrentFirstRequestsBuildOneClient) {
  auto stand_in = testing::HttpStandIn::start().value();
  const HttpClient client = routed_client(*stand_in);
  // The counter takes no pool as argument, so it can already stand above zero here. The tests
  // compare differences from a value read beforehand, never the absolute number.
  const std::uint64_t before = routed_client_builds();
  std::vector<std::thread> senders;
  std::atomic<int> answered{0};
  for (int i = 0; i < 2; ++i) {
    senders.emplace_back([&] {
      Request request;
      request.url = stand_in->url("/");
      // A failed send or another status leaves the counter alone, so the single check after the
      // joins covers both threads.
      if (auto response = client.send(std::move(request)); response && response->status == 200) ++answered;
    });
  }
  for (auto& sender : senders) sender.join();
  EXPECT_EQ(answered.load(), 2);
  EXPECT_EQ(routed_client_builds() - before, 1u);
  // The build count alone would not show that the one client was kept; this shows that it ended up
  // in the cache of the pool both threads used.
  EXPECT_EQ(cached_clients(*client.pool()), 1u);
}

TEST(RouteAwarePool, TheCacheHoldsSixteenRoutes) {
  ClientCache cache;
  // One client serves as the value for all the routes, since the cache is keyed by route and only
  // the keys matter here.
  const TransportClient client =
      build_routed_transport_client(HttpClientFactory{}, ClientOptions{}, RouteClass::Other, NoProxy{}).value();
  for (int i = 0; i < 17; ++i) {
    insert_cached_client(cache, UseProxy{fmt::format("http://127.0.0.1:{}", 3000 + i), std::nullopt}, client);
    // The size grows with each insert up to the bound: i = 15 gives 16, and i = 16, the 17th
    // route, still gives 16 because an older entry had to go.
    EXPECT_EQ((*cache.lock())->size(), std::min(i + 1, 16));
  }
  // A further route on the full cache must itself be present afterwards. A cache that kept its
  // size by refusing newcomers would pass the loop above but fail here.
  insert_cached_client(cache, NoProxy{}, client);
  EXPECT_TRUE((*cache.lock())->contains(NoProxy{}));
  EXPECT_EQ((*cache.lock())->size(), 16u);
}

TEST(RouteAwarePool, AFailedConstructionIsNotCached) {
  HttpClientFactory factory;
  factory.outbound_proxy_policy = OutboundProxyPolicy::RespectSystemProxy;
  HttpClient client = build_routed_http_client(ClientOptions{}, factory, RouteClass::Other, std::nullopt, std::nullopt);
  // The pool is shared with the client, so the replacements below also apply to the requests the
  // client sends. They have to be in place before the first send.
  const SharedPool pool = client.pool();
  pool->proxy_cache = std::make_shared<SystemProxyCache>([] { return std::chrono::steady_clock::now(); });
  // A proxy libcurl cannot go through: the route's client cannot be built.
  pool->read_proxy_settings = [] {
    platform::DesktopProxySettings settings;
    // The setting names a proxy for https only, which is why the request below uses an https URL;
    // it would not apply to an http one.
    settings.proxy = "https=ftp://127.0.0.1:21";
    return tl::expected<platform::DesktopProxySettings, platform::DesktopProxyFailure>(settings);
  };
  const std::uint64_t before = routed_client_builds();
  for (int attempt = 1; attempt <= 2; ++attempt) {
    Request request;
    request.url = "https://localhost:1/";
    auto response = client.send(std::move(request));
    ASSERT_FALSE(response);
    // The message shows that the request failed while the proxy was being configured. A failed
    // connection to port 1 would also be an error, but a different one.
    EXPECT_EQ(response.error().message(), "Failed to configure outbound proxy selected for other");
    // Attempt 1 must bring the difference to 1 and attempt 2 to 2. A remembered failure would
    // leave it at 1 on the second pass.
    EXPECT_EQ(routed_client_builds() - before, static_cast<std::uint64_t>(attempt));
    EXPECT_EQ(cached_clients(*pool), 0u);
  }
}

TEST(RouteAwarePool, ARequesterThatLeavesDuringConstructionLeavesTheClientCached) {
  auto stand_in = testing::HttpStandIn::start().value();
  testing::TempDir dir;
  // The construction reads the operator's bundle from a FIFO: it waits
  // there until the test writes the bundle.
  const auto fifo = dir.path() / "bundle.pem";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  testing::ScopedEnv bundle("PARVI_CA_CERTIFICATE", fifo.string());
  const HttpClient client =
      build_routed_http_client(ClientOptions{}, HttpClientFactory{}, RouteClass::Other, std::nullopt, std::nullopt);
  const SharedPool pool = client.pool();
  const std::uint64_t before = routed_client_builds();

  asio::cancellation_signal leave;
  // Two levels: the outer optional tells whether the wait returned a result at all, the inner
  // value whether that result is a response or an error. The check after the join needs the outer
  // one set and the inner one failed.
  std::optional<RouteAwareResult> left;
  std::thread requester([&] {
    auto waited = pool->runtime->block_on<RouteAwareResult>([&](auto done) {
      Request request;
      request.url = stand_in->url("/");
      asio::co_spawn(pool->runtime->executor(), execute_route_aware(pool, std::move(request)),
                     asio::bind_cancellation_slot(leave.slot(), [done](std::exception_ptr, RouteAwareResult result) {
                       done(std::move(result));
                     }));
    });
    if (waited) left = std::move(*waited);
  });
  // The count rises when the construction starts, not when it ends, so passing this point means
  // the requester has a build under way that is stuck on the FIFO.
  ASSERT_TRUE(testing::wait_until([&] { return routed_client_builds() > before; }));
  // The signal is emitted on the runtime's executor, where the coroutine was spawned, because
  // asio's cancellation signal and slot do no locking of their own.
  asio::post(pool->runtime->executor(), [&] { leave.emit(asio::cancellation_type::terminal); });
  requester.join();
  ASSERT_TRUE(left && !*left) << "the requester left before its client existed";
  EXPECT_EQ(cached_clients(*pool), 0u);

  {
    // Opening the FIFO for writing releases the open that read_whole_file is blocked in. The
    // temporary stream closes at the end of the statement, and that close is the end of file that
    // lets the read loop finish.
    std::ofstream(fifo) << read_file(stand_in->ca_file());
  }
  ASSERT_TRUE(testing::wait_until([&] { return cached_clients(*pool) == 1; }));
  Request next;
  next.url = stand_in->url("/");
  auto response = client.send(std::move(next));
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->status, 200);
  // Still one build after a second request: it was answered by the client whose requester had
  // left.
  EXPECT_EQ(routed_client_builds() - before, 1u);
}

TEST(RouteAwarePool, ThePipeClientNeverFollowsRedirects) {
  ClientOptions options;
  options.follow_redirects = true;
  // A pool that leaves redirects to its clients: its other clients follow them.
  auto pool = new_route_aware_pool(HttpClientFactory{}, RouteClass::Other, options);
  // If the pool followed redirects itself, its clients would not need to, and a pipe client that
  // does not follow them would prove nothing.
  ASSERT_FALSE(follows_redirects_itself(*pool));
  EXPECT_TRUE(build_fallback_client(*pool, NoProxy{})->follows_redirects());
  for (const bool builtin : {false, true}) {
    auto pipe_client = build_pipe_client(*pool, NoProxy{}, "/run/socket", builtin);
    ASSERT_TRUE(pipe_client);
    EXPECT_FALSE(pipe_client->follows_redirects());
  }
}

TEST(TlsFallbackMemory, SixteenDestinationsAndTheirRoutesClients) {
  TlsFallbackMemory memory;
  const TransportClient client =
      build_routed_transport_client(HttpClientFactory{}, ClientOptions{}, RouteClass::Other, NoProxy{}).value();
  const ProxySelection proxied = UseProxy{"http://127.0.0.1:3128", std::nullopt};
  const auto url = [](int port) { return common::Url::parse(fmt::format("https://host.test:{}/", port)).value(); };
  // One destination on the proxied route and fifteen on the direct one, ports 2 to 16, fill the
  // memory to exactly sixteen, so nothing may be forgotten yet.
  memory.remember_fallback(url(1), proxied, client);
  for (int port = 2; port <= 16; ++port) memory.remember_fallback(url(port), NoProxy{}, client);
  EXPECT_TRUE(memory.remembers_fallback(url(1), proxied));
  for (int port = 2; port <= 16; ++port) EXPECT_TRUE(memory.remembers_fallback(url(port), NoProxy{})) << port;
  EXPECT_TRUE(memory.fallback_client(proxied));
  EXPECT_TRUE(memory.fallback_client(NoProxy{}));
  EXPECT_FALSE(memory.fallback_client(ClientDefault{}));

  struct Case {
    std::string url;
    ProxySelection route;
    bool remembered;
  };
  // Each case changes one thing about the remembered port 2 entry. Host case and path make no
  // difference, while scheme, port, route and host each make it another destination.
  const std::vector<Case> cases = {
      {"https://HOST.test:2/other/path", NoProxy{}, true}, {"http://host.test:2/", NoProxy{}, false},
      {"https://host.test:99/", NoProxy{}, false},        {"https://host.test:2/", ClientDefault{}, false},
      {"https://other.test:2/", NoProxy{}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(memory.remembers_fallback(common::Url::parse(c.url).value(), c.route), c.remembered) << c.url;
  }
}

TEST(TlsFallbackMemory, ARouteLeftWithoutDestinationsLosesItsClient) {
  TlsFallbackMemory memory;
  const TransportClient client =
      build_routed_transport_client(HttpClientFactory{}, ClientOptions{}, RouteClass::Other, NoProxy{}).value();
  const auto route = [](int i) -> ProxySelection { return UseProxy{fmt::format("http://127.0.0.1:{}", 3000 + i), std::nullopt}; };
  const auto url = [](int i) { return common::Url::parse(fmt::format("https://host.test:{}/", 1 + i)).value(); };
  // One destination per route: the 17th pushes one destination out, and
  // its route, used by no other, loses its client with it.
  for (int i = 0; i < 17; ++i) memory.remember_fallback(url(i), route(i), client);
  int forgotten = 0;
  for (int i = 0; i < 17; ++i) {
    const bool remembered = memory.remembers_fallback(url(i), route(i));
    // The client and the destination must go together: a client without a destination would be
    // kept for nothing, and a destination without a client could not be served.
    EXPECT_EQ(memory.fallback_client(route(i)).has_value(), remembered) << i;
    forgotten += remembered ? 0 : 1;
  }
  // The test asks for exactly one loss but not which one, so it does not tie the memory to an
  // order of eviction.
  EXPECT_EQ(forgotten, 1);
}

}  // namespace
}  // namespace tarvo::http_client

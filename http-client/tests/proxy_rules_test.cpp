// Proxy choice from the desktop's settings and the variables: list entries,
// bypass tokens, the environment fallback and the cache's bounds.

#include "http-client/proxy/outbound_proxy.hpp"
#include "tests/support/scoped_env.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace tarvo::http_client {
namespace {

TEST(ProxyRules, ProxyListsGiveTheEntryForTheScheme) {
  struct Case {
    const char* list;
    const char* scheme;
    SystemProxyAnswer answer;
  };
  for (const Case& c : std::vector<Case>{
           {"http=A:80;https=B:443", "https", ProxyAnswer{"http://B:443"}},
           {"http=A:80;https=B:443", "http", ProxyAnswer{"http://A:80"}},
           {"A:8080", "https", ProxyAnswer{"http://A:8080"}},
           {"PROXY a:8080;DIRECT", "https", ProxyAnswer{"http://a:8080"}},
           {"DIRECT;PROXY a:8080", "https", DirectAnswer{}},
           {"SOCKS5 a:1080", "https", UnavailableAnswer{}},
           {"HTTPS b:443", "http", ProxyAnswer{"https://b:443"}},
       }) {
    SCOPED_TRACE(fmt::format("{} for {}", c.list, c.scheme));
    EXPECT_EQ(parse_proxy_list(c.list, c.scheme), c.answer);
  }
}

TEST(ProxyRules, BypassTokens) {
  struct Case {
    const char* bypass;
    const char* url;
    bool direct;
  };
  for (const Case& c : std::vector<Case>{
           {"<local>", "https://intranet/", true},
           {"<local>", "https://a.example.test/", false},
           {".example.test", "https://example.test/", true},
           {".example.test", "https://a.example.test/", true},
           {"h:443", "https://h/", true},
           {"h:443", "http://h/", false},
           {"*ab", "https://xabab/", false},
           {"*ab", "https://xab/", true},
           {"*ab;x", "https://xaba/", false},
       }) {
    SCOPED_TRACE(fmt::format("{} for {}", c.bypass, c.url));
    const auto target = proxy_target(c.url).value();
    // P:1 is a bare entry that would serve any of these URLs, so a direct answer can come only
    // from the bypass list.
    EXPECT_EQ(std::holds_alternative<DirectAnswer>(evaluate_manual_proxy("P:1", std::string_view(c.bypass), target)),
              c.direct);
  }
}

TEST(ProxyRules, GlobMatchesLeftmostWithoutBacktracking) {
  const auto target = proxy_target("https://xabab/").value();
  // In xabab the star stops at the b in third place, which leaves "ab" unmatched. The two patterns
  // below end in a star, which takes such a rest.
  EXPECT_FALSE(bypass_entry_matches("x*b", target)) << "the first b after x is final";
  EXPECT_TRUE(bypass_entry_matches("x*ab*", target));
  EXPECT_TRUE(bypass_entry_matches("*aba*", target));
}

TEST(ProxyRules, EnvironmentFallbackReadsUpperCaseFirst) {
  // The lower-case variable must not supply the proxy once the upper-case one is present;
  // ALL_PROXY does, and NO_PROXY travels with it.
  testing::ScopedEnv https_upper("HTTPS_PROXY", "");
  testing::ScopedEnv https_lower("https_proxy", "http://lower:1");
  testing::ScopedEnv all("ALL_PROXY", "http://all:2");
  testing::ScopedEnv no_proxy("NO_PROXY", "a.test");
  const auto selection = selection_from_answer(ProxySchemeClass::Https, UnavailableAnswer{});
  EXPECT_EQ(selection, ProxySelection(UseProxy{"http://all:2", "a.test"}));
  // A proxy from the desktop is used without consulting the variables, so NO_PROXY is not attached
  // either.
  EXPECT_EQ(selection_from_answer(ProxySchemeClass::Https, ProxyAnswer{"http://p:3"}),
            ProxySelection(UseProxy{"http://p:3", std::nullopt}));
}

TEST(ProxyRules, TheCacheEvictsTheEarliestExpiryWhenFull) {
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  SystemProxyCache cache([&] { return now; });
  int reads = 0;
  const DesktopProxyReader reader = [&]() -> tl::expected<platform::DesktopProxySettings, platform::DesktopProxyFailure> {
    ++reads;
    return platform::DesktopProxySettings{};
  };
  for (int i = 0; i < 257; ++i) {
    resolve_system_proxy(OutboundProxyPolicy::RespectSystemProxy, fmt::format("https://h{}.test/", i), cache, reader);
    // Distinct expiry times make h0 the single earliest entry. The whole loop spans about 2.6
    // seconds, so h0 can be gone only through eviction, not age.
    now += std::chrono::milliseconds(10);
  }
  EXPECT_EQ(reads, 257);
  // A peek is given no reader, so a miss cannot refill the entry it asks about.
  EXPECT_FALSE(peek_system_proxy("https://h0.test/", cache)) << "the earliest expiry went";
  EXPECT_TRUE(peek_system_proxy("https://h1.test/", cache));
  EXPECT_EQ(peek_system_proxy("https://h256.test/", cache), ProxySelection(NoProxy{}));
  now += std::chrono::seconds(61);
  EXPECT_FALSE(peek_system_proxy("https://h256.test/", cache)) << "answers live a minute";
}

TEST(ProxyRules, AutomaticSettingsFallBackToTheEnvironment) {
  testing::ScopedEnv https("HTTPS_PROXY", "http://env:8");
  SystemProxyCache cache([] { return std::chrono::steady_clock::time_point{}; });
  const DesktopProxyReader reader = [] {
    platform::DesktopProxySettings settings;
    // Detection alone, with no script URL and no manual list, yields no answer.
    settings.auto_detect = true;
    return tl::expected<platform::DesktopProxySettings, platform::DesktopProxyFailure>(settings);
  };
  EXPECT_EQ(resolve_system_proxy(OutboundProxyPolicy::RespectSystemProxy, "https://a.test/", cache, reader),
            ProxySelection(UseProxy{"http://env:8", std::nullopt}));
}

}  // namespace
}  // namespace tarvo::http_client

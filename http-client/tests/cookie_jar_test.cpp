// The shared cookie jar's rules: which hosts are first-party, which cookie
// names and bytes pass, what is sent back, the fixed pairs of a factory's
// store, and cookies really set and returned by the loopback stand-in.

#include "http-client/client/client_builder.hpp"
#include "http-client/cookies/shared_cookie_jar.hpp"
#include "tests/support/http_stand_in.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace tarvo::http_client {
namespace {

// value() throws on text that does not parse, so a mistyped URL fails the test instead of passing
// as a host that does not match.
common::Url url(std::string_view text) { return common::Url::parse(text).value(); }

// The position decides the rule: subdomains count for the first and third host, while the second
// matches only as an exact name.
const FirstPartyHosts kHosts{"chat.example.test", "old-chat.example.test", "staging.example.test"};

TEST(CookieJar, FirstPartyHostsAreExactNamesOrSubdomainsOfMainAndStaging) {
  struct Case {
    const char* url;
    bool first_party;
  };
  // The xchat row shows that a subdomain needs a dot before the configured name, since a bare
  // suffix comparison would accept it. The http row has a listed host and is still refused for its
  // scheme.
  for (const Case& c : std::vector<Case>{
           {"https://chat.example.test/", true},
           {"https://old-chat.example.test/", true},
           {"https://staging.example.test/x", true},
           {"https://a.chat.example.test/", true},
           {"https://a.staging.example.test/", true},
           {"https://a.old-chat.example.test/", false},
           {"https://xchat.example.test/", false},
           {"http://chat.example.test/", false},
           {"https://example.test/", false},
       }) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(is_first_party(kHosts, url(c.url)), c.first_party);
  }
  // The host ends in a dot, so a suffix check for a dot plus an empty configured name would match
  // it. Empty entries must therefore match nothing.
  EXPECT_FALSE(is_first_party(FirstPartyHosts{}, url("https://example.test./"))) << "no hosts named, none match";
  EXPECT_FALSE(is_first_party(built_in_first_party_hosts(), url("https://chat.example.test/")));
}

TEST(CookieJar, OnlyListedNamesAreKept) {
  // Names are compared with their case, so __CF_BM fails. cf_chl_ works as a prefix, which lets
  // cf_chl_rc_m through, but __cf fails although listed names begin with it.
  for (const auto& [name, allowed] : std::vector<std::pair<std::string, bool>>{
           {"__cf_bm", true}, {"__cflb", true}, {"__cfseq", true}, {"__oailb", true}, {"_cfuvid", true},
           {"__cfruid", true}, {"cf_use_ob", true}, {"cf_ob_info", true}, {"cf_clearance", true},
           {"__cfwaitingroom", true}, {"cf_chl_", true}, {"cf_chl_rc_m", true}, {"__cf", false},
           {"__CF_BM", false}, {"session", false}}) {
    EXPECT_EQ(is_allowed_cookie_name(name), allowed) << name;
  }
}

TEST(CookieJar, StoresAndReturnsOnlyAllowedCookiesOfFirstPartyHttps) {
  const FilteredCookieJar jar(kHosts);
  // The Domain attribute widens the cookie from a.chat.example.test to its parent, which is why
  // the read below for chat.example.test finds it. The session cookie is dropped for its name.
  jar.store({"__cf_bm=edge; Path=/; Domain=chat.example.test", "session=secret; Path=/"}, url("https://a.chat.example.test/x"));
  jar.store({"cf_clearance=plain"}, url("http://chat.example.test/"));
  jar.store({"_cfuvid=elsewhere"}, url("https://other.test/"));
  // The hex escape ends before the v, which is no hex digit, so the value holds one control byte.
  // The name is allowed, so the byte alone keeps this cookie out.
  jar.store({std::string("__cflb=bad\x01value")}, url("https://chat.example.test/"));
  // Blanks around the name and the value are trimmed: this is read back as cf_chl_rc_m=1.
  jar.store({"  cf_chl_rc_m = 1 "}, url("https://chat.example.test/"));
  EXPECT_EQ(jar.read(url("https://chat.example.test/page")), (CookieHeader{"__cf_bm=edge; cf_chl_rc_m=1", false}));
  // The jar holds cookies for this host, but reading checks the scheme as storing does. The result
  // is no header at all, not an empty one.
  EXPECT_EQ(jar.read(url("http://chat.example.test/page")), std::nullopt);
  EXPECT_EQ(jar.read(url("https://other.test/")), std::nullopt);
}

// The clock counts nanoseconds and ends in 2262: later expiries are kept
// as the clock's last moment, not dropped by an overflow.
TEST(CookieJar, ExpiriesPastTheClocksEndAreKept) {
  struct Case {
    const char* set_cookie;
    bool kept;
  };
  // A signed 64-bit nanosecond count reaches about 9223372036 seconds past 1970. A Max-Age of that
  // size still fits by itself, but overflows once added to the present time. The year 1601 lies
  // below the range: wrapped around, it would land near 2185 and keep an expired cookie alive.
  const Case cases[] = {
      {"__cf_bm=a; Expires=Fri, 31 Dec 9999 23:59:59 GMT", true},
      {"__cf_bm=a; Expires=Sat, 01 Jan 2263 00:00:00 GMT", true},
      {"__cf_bm=a; Max-Age=9223372036854775807", true},
      {"__cf_bm=a; Max-Age=9223372036", true},
      {"__cf_bm=a; Max-Age=31536000000", true},
      {"__cf_bm=a; Expires=Thu, 01 Jan 1970 00:00:00 GMT", false},
      {"__cf_bm=a; Expires=Mon, 01 Jan 1601 00:00:00 GMT", false},
      {"__cf_bm=a; Max-Age=0", false},
      {"__cf_bm=a; Max-Age=-9223372036854775808", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set_cookie);
    // A new jar for each row, as all rows use the same cookie name and an earlier cookie could
    // otherwise be the one rendered.
    CookieJar jar;
    jar.store(c.set_cookie, url("https://chat.example.test/"));
    EXPECT_EQ(jar.render(url("https://chat.example.test/")), c.kept ? std::optional<std::string>("__cf_bm=a") : std::nullopt);
  }
}

TEST(CookieJar, FixedPairsFollowTheJarAndMarkTheHeaderSensitive) {
  auto jar = std::make_shared<const FilteredCookieJar>(kHosts);
  jar->store({"__cf_bm=edge; Path=/"}, url("https://chat.example.test/"));
  const CookieStoreWithExtras store({{"a=1", false}, {"token=t", true}}, jar);
  // Jar cookies come first, then the fixed pairs in their given order. One pair marked true, here
  // the token, makes the whole header sensitive.
  EXPECT_EQ(store.read(url("https://chat.example.test/")), (CookieHeader{"__cf_bm=edge; a=1; token=t", true}));
  // The stored cookie had no Domain attribute and so stays with chat.example.test; staging gets
  // the fixed pairs alone.
  EXPECT_EQ(store.read(url("https://staging.example.test/")), (CookieHeader{"a=1; token=t", true}));
  // Fixed pairs are bound to first-party hosts too, so a token is not sent to other hosts.
  EXPECT_EQ(store.read(url("https://other.test/")), std::nullopt);
  const CookieStoreWithExtras broken({{"a=\n1", false}}, jar);
  EXPECT_EQ(broken.read(url("https://staging.example.test/")), std::nullopt) << "a line break never reaches a header";
}

// The Cookie headers the stand-in's echo saw.
std::vector<std::string> echoed_cookies(const TransportClient& client, const testing::HttpStandIn& stand_in) {
  Request request;
  request.url = stand_in.url("/headers");
  auto response = client.send_request(request);
  EXPECT_TRUE(response) << response.error().message();
  std::vector<std::string> cookies;
  // EXPECT_TRUE does not leave the function, so this return keeps the parse below from reading the
  // body of a failed response.
  if (!response) return cookies;
  for (const auto& pair : nlohmann::json::parse(response->body)) {
    // The echo is a list of name and value pairs, so a Cookie header sent twice would give two
    // entries and fail the comparison.
    if (pair[0] == "Cookie") cookies.push_back(pair[1]);
  }
  return cookies;
}

TEST(CookieJar, AClientWithCookiesSendsBackWhatTheServerSet) {
  auto stand_in = testing::HttpStandIn::start().value();
  stand_in->set_answer("/set", {200, "set", {{"Set-Cookie", "__cf_bm=edge; Path=/"}, {"Set-Cookie", "session=secret"}}});
  std::ifstream in(stand_in->ca_file());
  const std::string ca(std::istreambuf_iterator<char>(in), {});
  auto build = [&](bool enabled) {
    ClientOptions options;
    options.extra_root_certificate = parse_extra_root_certificate(ca).value();
    options.cookies_enabled = enabled;
    HttpClientFactory factory;
    factory.cookie_store = std::make_shared<const FilteredCookieJar>(FirstPartyHosts{"localhost", "", ""});
    return build_routed_transport_client(factory, options, RouteClass::Other, NoProxy{}).value();
  };
  // Both runs set a cookie store on the factory, so cookies_enabled alone decides whether the
  // cookie comes back.
  for (const bool enabled : {true, false}) {
    SCOPED_TRACE(enabled ? "cookies enabled" : "cookies disabled");
    const TransportClient client = build(enabled);
    Request set;
    set.url = stand_in->url("/set");
    ASSERT_TRUE(client.send_request(set));
    EXPECT_EQ(echoed_cookies(client, *stand_in),
              enabled ? std::vector<std::string>{"__cf_bm=edge"} : std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace tarvo::http_client

// The guarded fetch against the loopback stand-in, through the fetch's own
// resolver, policy and connector seam: redirects, statuses, the size limit,
// and the address policy that refuses a host with any private address.

#include "documents/image_assets/public_fetch.hpp"
#include "documents/tests/image_assets/image_source_fixture.hpp"

#include <gtest/gtest.h>

namespace tarvo::documents::testing {
namespace {

// These tests run the guarded fetch against the fixture's loopback server and check either the
// resource it returns or the exact text of its error. Each test first registers routes on the
// server, then calls the helper below, which parses the address and hands it to the fetch. A parse
// failure and a fetch failure come back through the same error string, so one comparison serves
// both. Tests that need another resolver, policy or trust store change a copy of the fixture's
// network, and request counts on the server show whether a refusal came before any request.
tl::expected<PublicResource, std::string> fetch(const std::string& text, const FetchNetwork& network) {
  auto url = parse_source_url(text);
  if (!url) return tl::unexpected(url.error());
  return fetch_public_resource(*url, network);
}

class PublicFetch : public ImageSourceTest {};

TEST_F(PublicFetch, FollowsFiveRedirectsAndRefusesTheSixth) {
  // The loop chains /r0 to /r1 and so on up to /r5 to /r6. Serving /r5 afterwards replaces its
  // redirect, so the first fetch passes exactly five redirects, /r0 to /r5.
  for (int hop = 0; hop < 6; ++hop) redirect("/r" + std::to_string(hop), "/v1/r" + std::to_string(hop + 1));
  serve("/r5", "five", "text/plain; charset=utf-8");
  serve("/r6", "six", "text/plain");

  const auto five = fetch(url("/r0"), network_);
  ASSERT_TRUE(five) << five.error();
  EXPECT_EQ(five->body, "five");
  // The result carries the address of the last hop, not the one asked for.
  EXPECT_EQ(five->url.serialize(), url("/r5"));
  EXPECT_EQ(five->content_type, "text/plain; charset=utf-8");

  // Putting the redirect back on /r5 makes the same starting point need a sixth hop.
  redirect("/r5", "/v1/r6");
  const auto six = fetch(url("/r0"), network_);
  ASSERT_FALSE(six);
  EXPECT_EQ(six.error(), kTooManyRedirects);
  // The limit must act before the sixth redirect is followed, so its target sees no request.
  EXPECT_EQ(fetches("/r6"), 0u);
}

TEST_F(PublicFetch, StatusAndRedirectFailures) {
  // A redirect target has to meet the same rule as a typed address, hence the same error text as
  // from parsing.
  redirect("/to-http", "http://img.test/v1/plain");
  // A 304 without a Location is expected to fail just as a 302 without one does.
  server_->set_answer("GET", "/not-modified", {.status = 304, .body = ""});
  server_->set_answer("GET", "/no-location", {.status = 302, .body = ""});
  serve("/missing", "<html>gone</html>", "text/html", 404);
  redirect("/to-other-host", "https://elsewhere.test/v1/a.png");
  struct Case {
    const char* route;
    std::string error;
  };
  const Case cases[] = {
      {"/to-http", std::string(kSourceUrlRule)},
      {"/not-modified", std::string(kRedirectWithoutLocation)},
      {"/no-location", std::string(kRedirectWithoutLocation)},
      {"/missing", "Image source returned HTTP 404; choose another source instead of retrying unchanged"},
      // The redirect's new host is resolved anew, through the same resolver.
      {"/to-other-host", "Image DNS: Name or service not known"},
  };
  for (const Case& c : cases) {
    const auto fetched = fetch(url(c.route), network_);
    // The assertion must come first, because reading the error is only valid on a failed result.
    ASSERT_FALSE(fetched) << c.route;
    EXPECT_EQ(fetched.error(), c.error) << c.route;
  }
}

TEST_F(PublicFetch, BodiesUpToTwentyMebibytes) {
  using tarvo::testing::GeneratedBody;
  // The limit is inclusive: a body of exactly kMaxFetchedBytes passes and one byte more is
  // refused.
  server_->set_answer("GET", "/exact", {.content_type = "image/png", .generated = GeneratedBody{.size = kMaxFetchedBytes}});
  server_->set_answer("GET", "/over",
                      {.content_type = "image/png", .generated = GeneratedBody{.size = kMaxFetchedBytes + 1}});
  serve("/declared-over", std::string(kMaxFetchedBytes + 1, 'x'), "image/png");

  const auto exact = fetch(url("/exact"), network_);
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(exact->body.size(), kMaxFetchedBytes);
  for (const char* route : {"/over", "/declared-over"}) {
    const auto over = fetch(url(route), network_);
    ASSERT_FALSE(over) << route;
    EXPECT_EQ(over.error(), kSourceTooLarge) << route;
  }
}

TEST_F(PublicFetch, ProductionPolicyRefusesAHostWithAnyPrivateAddress) {
  serve("/a.png", png_image(4, 4), "image/png");
  FetchNetwork mixed = network_;
  mixed.resolve = [](const std::string&) -> tl::expected<std::vector<std::string>, std::string> {
    return std::vector<std::string>{"127.0.0.1", "8.8.8.8"};
  };
  mixed.admits = is_public_address;
  const auto refused = fetch(url("/a.png"), mixed);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kNotPublicAddresses);
  FetchNetwork nothing = network_;
  // An empty answer needs its own case, since a check that every address is admitted would hold
  // trivially for no addresses.
  nothing.resolve = [](const std::string&) -> tl::expected<std::vector<std::string>, std::string> {
    return std::vector<std::string>{};
  };
  EXPECT_EQ(fetch(url("/a.png"), nothing).error(), kNotPublicAddresses);
  EXPECT_EQ(fetches("/a.png"), 0u);
  // The production policy refuses the loopback stand-in before connecting;
  // the system's trust store refuses its certificate.
  FetchNetwork production_policy = network_;
  // Only the policy is swapped and the fixture's resolver stays, so the refusal comes from the
  // address rule.
  production_policy.admits = production_fetch_network().admits;
  EXPECT_EQ(fetch(url("/a.png"), production_policy).error(), kNotPublicAddresses);
  EXPECT_EQ(fetches("/a.png"), 0u);
  FetchNetwork system_store = network_;
  // The fixture's policy still admits loopback here, so the fetch gets as far as the certificate.
  system_store.connect.ca_pem.clear();
  const auto untrusted = fetch(url("/a.png"), system_store);
  ASSERT_FALSE(untrusted);
  EXPECT_TRUE(untrusted.error().starts_with(kImageDownloadPrefix)) << untrusted.error();
  // Address literals go through the system resolver and the same rule,
  // NAT64 and 6to4 forms of loopback among them.
  for (const char* literal : {"https://127.0.0.1/x", "https://[::1]/x", "https://[64:ff9b::7f00:1]/x",
                              "https://[2002:7f00:1::]/x", "https://[::ffff:7f00:1]/x"}) {
    EXPECT_EQ(fetch(literal, production_fetch_network()).error(), kNotPublicAddresses) << literal;
  }
}

TEST_F(PublicFetch, SendsItsUserAgent) {
  serve("/a.png", png_image(4, 4), "image/png");
  const auto fetched = fetch(url("/a.png"), network_);
  ASSERT_TRUE(fetched) << fetched.error();
  const auto requests = server_->requests("GET", "/a.png");
  // Exactly one request must exist before the first is indexed below.
  ASSERT_EQ(requests.size(), 1u);
  bool agent = false;
  for (const auto& [name, value] : requests[0].headers) {
    // Both spellings of the header name are accepted, and a missing header leaves the flag false.
    if (name == "User-Agent" || name == "user-agent") agent = value == kImageUserAgent;
  }
  EXPECT_TRUE(agent);
}

}  // namespace
}  // namespace tarvo::documents::testing

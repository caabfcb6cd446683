// The source-URL rule and the public-address rule, as tables.

#include "documents/image_assets/source_url.hpp"

#include <gtest/gtest.h>

namespace tarvo::documents {
namespace {

// Two tables pin down which addresses a source may have: the first feeds text to the URL parser,
// the second feeds IP literals to the address classifier. An accepted URL is compared in its
// serialised form, a refused one by the rule's error text. Every row puts its input in the failure
// message, so a broken row can be told from its neighbours.
TEST(SourceUrl, OnlyPublicHttpsOnTheDefaultPortWithoutCredentials) {
  struct Case {
    const char* text;
    const char* accepted;  // the serialised URL, or nullptr when refused with the rule's text
  };
  // The last two rows show normalising: the explicit default port 443 disappears, and scheme and
  // host become lower case while path and query stay as written.
  const Case cases[] = {
      {"http://x", nullptr},
      {"https://u:p@x/", nullptr},
      {"https://u@x/", nullptr},
      {"https://x:8443/", nullptr},
      {"ftp://x/a", nullptr},
      {"data:image/png;base64,AAAA", nullptr},
      {"https://x:443/a", "https://x/a"},
      {"HTTPS://Img.Test/a.jpg?q=1", "https://img.test/a.jpg?q=1"},
  };
  for (const Case& c : cases) {
    const auto url = parse_source_url(c.text);
    if (c.accepted == nullptr) {
      ASSERT_FALSE(url) << c.text;
      EXPECT_EQ(url.error(), kSourceUrlRule) << c.text;
    } else {
      ASSERT_TRUE(url) << c.text << ": " << url.error();
      EXPECT_EQ(url->serialize(), c.accepted);
    }
  }
  // A relative reference is no URL at all: the parser's own text.
  const auto relative = parse_source_url("/a.jpg");
  ASSERT_FALSE(relative);
  // Text that does not parse must stay distinguishable from a URL that parses but breaks the rule.
  EXPECT_NE(relative.error(), kSourceUrlRule);
}

TEST(PublicAddress, PrivateRangesAndTheIpv6FormsThatCarryThem) {
  struct Case {
    const char* address;
    bool is_public;
  };
  const Case cases[] = {
      {"127.0.0.1", false},      {"10.1.2.3", false},         {"172.16.0.1", false},     {"172.31.255.255", false},
      {"192.168.1.1", false},    {"169.254.1.1", false},      {"100.64.0.1", false},     {"100.127.0.1", false},
      {"0.1.2.3", false},        {"224.0.0.1", false},        {"255.255.255.255", false}, {"192.0.2.1", false},
      {"198.51.100.1", false},   {"203.0.113.9", false},      {"::1", false},            {"::", false},
      {"fe80::1", false},        {"fc00::1", false},          {"fd12::1", false},        {"ff02::1", false},
      {"2001:db8::1", false},    {"::ffff:10.0.0.1", false},  {"64:ff9b::a00:1", false}, {"2002:a00:1::", false},
      {"::10.0.0.1", false},     {"8.8.8.8", true},           {"172.32.0.1", true},      {"100.128.0.1", true},
      {"2606:4700::1", true},    {"::ffff:8.8.8.8", true},    {"64:ff9b::808:808", true}, {"2002:808:808::", true},
  };
  for (const Case& c : cases) {
    const auto address = IpAddress::parse(c.address);
    // Each literal has to parse, the refused ones too, so that false comes from the classifier.
    ASSERT_TRUE(address) << c.address;
    EXPECT_EQ(is_public_address(*address), c.is_public) << c.address;
  }
}

}  // namespace
}  // namespace tarvo::documents

#include "common/url/url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tarvo::common {
namespace {

struct ParseCase {
  std::string input;
  std::string expected;  // the serialised URL, or the failure text
  bool ok = true;
};

constexpr bool kFails = false;

TEST(Url, ParsesAndSerialisesAsTheStandardDoes) {
  const ParseCase cases[] = {
      // Scheme and host case, default ports.
      {"HTTPS://API.Example.COM/v1", "https://api.example.com/v1"},
      {"http://example.com:80/", "http://example.com/"},
      {"https://example.com:443", "https://example.com/"},
      {"https://example.com:0443/a", "https://example.com/a"},
      {"https://example.com:8443/a", "https://example.com:8443/a"},
      {"http://example.com:443/", "http://example.com:443/"},
      {"https:example.com/a", "https://example.com/a"},
      {"https:\\\\example.com\\a\\b", "https://example.com/a/b"},
      {"  https://example.com/a\t\n", "https://example.com/a"},
      {"https://exa\nmple.com/", "https://example.com/"},
      // Query and fragment: present-but-empty is kept apart from absent.
      {"https://example.com/v1?", "https://example.com/v1?"},
      {"https://example.com/v1#", "https://example.com/v1#"},
      {"https://example.com/v1?#", "https://example.com/v1?#"},
      {"https://example.com/?a=1 2&b='x'#f g", "https://example.com/?a=1%202&b=%27x%27#f%20g"},
      // Paths: dot segments resolve, escapes stay as written, other bytes
      // are escaped.
      {"https://example.com/a/./b/../c", "https://example.com/a/c"},
      {"https://example.com/a/%2e%2E/b", "https://example.com/b"},
      {"https://example.com/a/b/..", "https://example.com/a/"},
      {"https://example.com/../../a", "https://example.com/a"},
      {"https://example.com/%76%31", "https://example.com/%76%31"},
      {"https://example.com/a b/\xc3\xa9", "https://example.com/a%20b/%C3%A9"},
      {"https://example.com//a//", "https://example.com//a//"},
      // IPv4 in any spelling, IPv6 compressed.
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://2130706433/", "http://127.0.0.1/"},
      {"http://0177.0.0.01/", "http://127.0.0.1/"},
      {"http://10.0.0.7./", "http://10.0.0.7/"},
      {"https://[2001:DB8:0:0:0:0:0:1]/", "https://[2001:db8::1]/"},
      {"https://[0:0:0:0:0:0:0:1]:8080/", "https://[::1]:8080/"},
      {"https://[1:0:0:2:0:0:0:3]/", "https://[1:0:0:2::3]/"},
      {"https://[1:0:0:2:0:0:3:4]/", "https://[1::2:0:0:3:4]/"},
      {"https://[1:2:3:4:5:6:0:8]/", "https://[1:2:3:4:5:6:0:8]/"},
      {"https://[::ffff:192.168.0.1]/", "https://[::ffff:c0a8:1]/"},
      // Hosts: percent escapes decoded, non-ASCII names in their ASCII form.
      {"https://%61pi.example.com/", "https://api.example.com/"},
      {"https://B\xc3\xbc" "cher.example/", "https://xn--bcher-kva.example/"},
      // User info is escaped and kept.
      {"https://user:pa ss@example.com/", "https://user:pa%20ss@example.com/"},
      {"https://a@b@example.com/", "https://a%40b@example.com/"},
      {"https://:secret@example.com/", "https://:secret@example.com/"},
      {"https://@example.com/", "https://example.com/"},
      // file URLs.
      {"file:///home/u/a%20b.txt", "file:///home/u/a%20b.txt"},
      {"file://localhost/etc/hosts", "file:///etc/hosts"},
      {"FILE://Server/share/x", "file://server/share/x"},
      {"file:/tmp/x", "file:///tmp/x"},
      // Other schemes keep their hosts and paths opaque.
      {"mailto:someone@example.com", "mailto:someone@example.com"},
      {"web+x://Host/a/../b?q#f", "web+x://Host/b?q#f"},
      // Failures.
      {"", "relative URL without a base", kFails},
      {"example.com/v1", "relative URL without a base", kFails},
      {"http://", "empty host", kFails},
      {"https://?q", "empty host", kFails},
      {"https://user@/v1", "empty host", kFails},
      {"https://:443/", "empty host", kFails},
      {"https://example.com:65536/", "invalid port number", kFails},
      {"https://example.com:8x/", "invalid port number", kFails},
      {"https://1.2.3.256/", "invalid IPv4 address", kFails},
      {"https://1.2.3.4.5/", "invalid IPv4 address", kFails},
      {"https://0x100000000/", "invalid IPv4 address", kFails},
      {"https://[1::2::3]/", "invalid IPv6 address", kFails},
      {"https://[::1/", "invalid IPv6 address", kFails},
      {"https://[1:2:3:4:5:6:7:8:9]/", "invalid IPv6 address", kFails},
      {"https://[::1.2.3.04]/", "invalid IPv6 address", kFails},
      {"https://exa mple.com/", "invalid domain character", kFails},
      {"https://ex%00ample.com/", "invalid domain character", kFails},
      {"https://ex%25ample.com/", "invalid domain character", kFails},
      {"file://host:80/x", "invalid domain character", kFails},
      {"https://\xff.example/", "invalid international domain name", kFails},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.input);
    auto url = Url::parse(c.input);
    if (!c.ok) {
      ASSERT_FALSE(url.has_value()) << url->serialize();
      EXPECT_EQ(url.error(), c.expected);
      continue;
    }
    ASSERT_TRUE(url.has_value()) << url.error();
    EXPECT_EQ(url->serialize(), c.expected);
    // A serialised URL reads back as itself.
    auto again = Url::parse(c.expected);
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(*again, *url);
  }
}

TEST(Url, GivesItsComponentsApart) {
  struct Case {
    std::string input;
    std::string scheme, username, password;
    std::optional<std::string> host;
    std::optional<uint16_t> port;
    std::string path;
    std::optional<std::string> query, fragment;
  };
  const Case cases[] = {
      {"https://u:p@Example.com:8443/a/b?q=1#top", "https", "u", "p", "example.com", 8443, "/a/b",
       "q=1", "top"},
      {"https://example.com/v1?", "https", "", "", "example.com", std::nullopt, "/v1", "",
       std::nullopt},
      {"https://example.com/v1#", "https", "", "", "example.com", std::nullopt, "/v1",
       std::nullopt, ""},
      {"https://example.com", "https", "", "", "example.com", std::nullopt, "/", std::nullopt,
       std::nullopt},
      {"file:///tmp/x", "file", "", "", "", std::nullopt, "/tmp/x", std::nullopt, std::nullopt},
      {"mailto:a@b?subject=x", "mailto", "", "", std::nullopt, std::nullopt, "a@b", "subject=x",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto url = Url::parse(c.input);
    ASSERT_TRUE(url.has_value()) << url.error();
    EXPECT_EQ(url->scheme(), c.scheme);
    EXPECT_EQ(url->username(), c.username);
    EXPECT_EQ(url->password(), c.password);
    EXPECT_EQ(url->host(), c.host);
    EXPECT_EQ(url->port(), c.port);
    EXPECT_EQ(url->path(), c.path);
    EXPECT_EQ(url->query(), c.query);
    EXPECT_EQ(url->fragment(), c.fragment);
  }
}

TEST(Url, JoinsRelativeReferences) {
  struct Case {
    std::string base;
    std::string input;
    std::string expected;
    bool ok = true;
  };
  const std::string api = "https://api.example.com/v1/responses?x=1#f";
  const Case cases[] = {
      {api, "resp_7", "https://api.example.com/v1/resp_7"},
      {api, "./a/", "https://api.example.com/v1/a/"},
      {api, "../a", "https://api.example.com/a"},
      {api, "../../../a", "https://api.example.com/a"},
      {api, "/auth/me", "https://api.example.com/auth/me"},
      {api, "?q", "https://api.example.com/v1/responses?q"},
      {api, "#g", "https://api.example.com/v1/responses?x=1#g"},
      {api, "", "https://api.example.com/v1/responses?x=1"},
      {api, "//other.example/x", "https://other.example/x"},
      {api, "HTTP://x.example", "http://x.example/"},
      {"https://api.example.com:8443/v1/", "responses", "https://api.example.com:8443/v1/responses"},
      {"file:///home/u/doc.txt", "other.txt", "file:///home/u/other.txt"},
      {"file:///home/u/doc.txt", "/etc/hosts", "file:///etc/hosts"},
      {"mailto:a@b", "#x", "mailto:a@b#x"},
      {"mailto:a@b", "x", "relative URL with a cannot-be-a-base base", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base + " + " + c.input);
    auto base = Url::parse(c.base);
    ASSERT_TRUE(base.has_value()) << base.error();
    auto joined = base->join(c.input);
    if (!c.ok) {
      ASSERT_FALSE(joined.has_value());
      EXPECT_EQ(joined.error(), c.expected);
      continue;
    }
    ASSERT_TRUE(joined.has_value()) << joined.error();
    EXPECT_EQ(joined->serialize(), c.expected);
  }
}

Url parsed(std::string_view text) {
  auto url = Url::parse(text);
  EXPECT_TRUE(url.has_value()) << text;
  return url.value_or(Url{});
}

TEST(Url, PathSegmentsAreAddedAsOneSegmentEach) {
  Url url = parsed("https://api.example.com/v1/responses/?x=1");
  ASSERT_TRUE(url.pop_empty_path_segment());
  ASSERT_TRUE(url.push_path_segment("r 1/../x?y#z%41\\"));
  url.clear_query();
  url.append_query_pair("stream", "true");
  url.append_query_pair("starting_after", "42");
  EXPECT_EQ(url.serialize(),
            "https://api.example.com/v1/responses/r%201%2F..%2Fx%3Fy%23z%2541%5C"
            "?stream=true&starting_after=42");
  // Reading the text back keeps the segment whole.
  EXPECT_EQ(parsed(url.serialize()).path_segments().size(), 3u);

  Url lookup = parsed("https://api.example.com/v1/responses");
  ASSERT_TRUE(lookup.pop_empty_path_segment());
  ASSERT_TRUE(lookup.pop_path_segment());
  for (const char* segment : {"account", "requests", "by-key", "tv-1-2-3"}) {
    ASSERT_TRUE(lookup.push_path_segment(segment));
  }
  EXPECT_EQ(lookup.path(), "/v1/account/requests/by-key/tv-1-2-3");

  // A dot segment cannot be kept as a segment, and an opaque path takes none.
  EXPECT_FALSE(lookup.push_path_segment(".."));
  EXPECT_FALSE(lookup.push_path_segment("."));
  ASSERT_TRUE(lookup.push_path_segment("%2e"));
  EXPECT_EQ(lookup.path_segments().back(), "%252e");
  Url mail = parsed("mailto:a@b");
  EXPECT_FALSE(mail.push_path_segment("x"));
  EXPECT_FALSE(mail.pop_path_segment());
  EXPECT_EQ(mail.serialize(), "mailto:a@b");
}

TEST(Url, QueryPairsAreFormEncoded) {
  Url url = parsed("https://example.com/?");
  url.append_query_pair("a b", "x&y=z+\xc3\xa9~*");
  EXPECT_EQ(url.query(), "a+b=x%26y%3Dz%2B%C3%A9%7E*");
}

TEST(Url, SameOriginComparesSchemeHostAndPort) {
  struct Case {
    std::string a, b;
    bool same;
  };
  const Case cases[] = {
      {"https://api.example.com/v1", "https://API.example.com:443/v1/responses", true},
      {"https://api.example.com/v1", "https://api.example.com:8443/v1", false},
      {"https://api.example.com/v1", "http://api.example.com/v1", false},
      {"https://api.example.com/v1", "https://api.example.com.evil.example/v1", false},
      {"https://u:p@api.example.com/v1", "https://api.example.com/v1", true},
      {"file:///a", "file:///a", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " vs " + c.b);
    EXPECT_EQ(parsed(c.a).same_origin(parsed(c.b)), c.same);
  }
}

TEST(Url, FileUrlsBecomeLocalPaths) {
  struct Case {
    std::string url;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"file:///home/u/a%20b.txt", "/home/u/a b.txt"},
      {"file://localhost/tmp/x", "/tmp/x"},
      {"file:///tmp/%E2%82%AC", "/tmp/\xe2\x82\xac"},
      {"file:///", "/"},
      {"file://server/share/x", std::nullopt},
      {"file:///tmp/a%00b", std::nullopt},
      {"https://example.com/tmp/x", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto path = parsed(c.url).to_file_path();
    ASSERT_EQ(path.has_value(), c.path.has_value());
    if (path) {
      EXPECT_EQ(path->string(), *c.path);
    }
  }
}

}  // namespace
}  // namespace tarvo::common

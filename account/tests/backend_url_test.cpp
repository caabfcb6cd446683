#include "account/backend_url.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarvo::account {
namespace {

struct Case {
  std::string url;
  std::string expected;  // the normalised URL, or the error text
  bool ok;
};

constexpr bool kOk = true;
constexpr bool kRefused = false;
const std::string kHttps(kBackendMustBeHttps);
const std::string kInvalid(kInvalidBackendUrl);

TEST(ParseBackendUrl, FollowsTheBaseUrlRules) {
  const Case cases[] = {
      // The path must be /v1, trailing slashes aside.
      {"https://api.example.com/v1", "https://api.example.com/v1", kOk},
      {"https://api.example.com/v1/", "https://api.example.com/v1", kOk},
      {"https://api.example.com/v1//", "https://api.example.com/v1", kOk},
      {"https://api.example.com/v1/x", kHttps, kRefused},
      {"https://api.example.com/api/v1", kHttps, kRefused},
      {"https://api.example.com/V1", kHttps, kRefused},
      {"https://api.example.com/", kHttps, kRefused},
      {"https://api.example.com", kHttps, kRefused},
      {"https://api.example.com/%76%31", kHttps, kRefused},
      // Dot segments resolve before the path is compared.
      {"https://api.example.com/x/../v1", "https://api.example.com/v1", kOk},
      {"https://api.example.com/v1/x/..", "https://api.example.com/v1", kOk},
      // Scheme and host are compared and returned in lower case; the default
      // port disappears, any other port stays.
      {"HTTPS://API.Example.COM/v1", "https://api.example.com/v1", kOk},
      {"https://api.example.com:443/v1/", "https://api.example.com/v1", kOk},
      {"https://api.example.com:0443/v1", "https://api.example.com/v1", kOk},
      {"https://api.example.com:8443/v1", "https://api.example.com:8443/v1", kOk},
      {"  https://api.example.com/v1\n", "https://api.example.com/v1", kOk},
      // Only HTTPS, and never to this machine.
      {"http://api.example.com/v1", kHttps, kRefused},
      {"ftp://api.example.com/v1", kHttps, kRefused},
      {"http://localhost/v1", kHttps, kRefused},
      {"https://localhost/v1", kHttps, kRefused},
      {"https://LOCALHOST:443/v1", kHttps, kRefused},
      {"https://127.0.0.1/v1", kHttps, kRefused},
      {"https://127.1/v1", kHttps, kRefused},
      {"https://0x7f.0.0.1/v1", kHttps, kRefused},
      {"https://[::1]/v1", kHttps, kRefused},
      {"https://[0:0:0:0:0:0:0:1]/v1", kHttps, kRefused},
      {"https://[2001:DB8::0:1]/v1", "https://[2001:db8::1]/v1", kOk},
      {"https://10.0.0.7/v1", "https://10.0.0.7/v1", kOk},
      // No credentials, query or fragment, not even empty ones.
      {"https://user@api.example.com/v1", kHttps, kRefused},
      {"https://user:secret@api.example.com/v1", kHttps, kRefused},
      {"https://:secret@api.example.com/v1", kHttps, kRefused},
      {"https://api.example.com/v1?", kHttps, kRefused},
      {"https://api.example.com/v1?a=1", kHttps, kRefused},
      {"https://api.example.com/v1#", kHttps, kRefused},
      {"https://api.example.com/v1#top", kHttps, kRefused},
      {"mailto:someone@example.com", kHttps, kRefused},
      // Not a URL at all.
      {"", kInvalid, kRefused},
      {"api.example.com/v1", kInvalid, kRefused},
      {"/v1", kInvalid, kRefused},
      {"https://", kInvalid, kRefused},
      {"https://?q", kInvalid, kRefused},
      {"https://user@/v1", kInvalid, kRefused},
      {"https://api.example.com:99999/v1", kInvalid, kRefused},
      {"https://api.example.com:44x/v1", kInvalid, kRefused},
      {"https://api example.com/v1", kInvalid, kRefused},
      {"https://[::1/v1", kInvalid, kRefused},
      {"https://1.2.3.256/v1", kInvalid, kRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto result = parse_backend_url(c.url);
    if (c.ok) {
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ(*result, c.expected);
    } else {
      ASSERT_FALSE(result.has_value()) << *result;
      EXPECT_EQ(result.error(), c.expected);
    }
  }
}

TEST(ParseBackendUrl, BuiltInBaseUrlResolves) {
  auto resolved = resolve_backend_base_url();
  ASSERT_TRUE(resolved.has_value()) << resolved.error();
  EXPECT_EQ(resolved->substr(0, 8), "https://");
  EXPECT_EQ(resolved->substr(resolved->size() - 3), "/v1");
}

}  // namespace
}  // namespace tarvo::account

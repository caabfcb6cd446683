/*
 * Three URL builders derive their result from the configured responses endpoint, and the tables
 * compare whole strings so that slashes, queries and escapes all count. Resume and snapshot URLs
 * append a response id, while the by-key URL swaps the endpoint's last segment for an account
 * path. Input that cannot be extended must give the builder's error constant instead of a URL.
 */
#include "assistant/model/response_urls.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace tarvo::assistant {
namespace {

constexpr std::string_view kEndpoint = "https://api.tarvo.app/v1/responses";

TEST(ResponseUrls, TheIdIsOneSegmentAfterTheEndpoint) {
  struct Case {
    const char* name;
    std::string_view responses_url;
    std::string_view id;
    std::uint64_t cursor;
    std::string resume;
    std::string snapshot;
  };
  // The id must stay one path segment: a raw slash would add a segment, and a raw ? or # would end
  // the path, so "r 1?#%" becomes r%201%3F%23%25. The largest cursor is 2^64 - 1, which would not
  // survive a trip through a signed 64-bit integer.
  const Case cases[] = {
      {"plain", kEndpoint, "resp_7", 42, "https://api.tarvo.app/v1/responses/resp_7?stream=true&starting_after=42",
       "https://api.tarvo.app/v1/responses/resp_7"},
      {"a trailing slash gives one slash before the id", "https://api.tarvo.app/v1/responses/", "r1", 7,
       "https://api.tarvo.app/v1/responses/r1?stream=true&starting_after=7", "https://api.tarvo.app/v1/responses/r1"},
      {"the endpoint's query is dropped", "https://api.tarvo.app/v1/responses?x=1", "r1", 7,
       "https://api.tarvo.app/v1/responses/r1?stream=true&starting_after=7", "https://api.tarvo.app/v1/responses/r1"},
      {"a slash in the id", kEndpoint, "a/b", 7, "https://api.tarvo.app/v1/responses/a%2Fb?stream=true&starting_after=7",
       "https://api.tarvo.app/v1/responses/a%2Fb"},
      {"characters that would end the path", kEndpoint, "r 1?#%", 0,
       "https://api.tarvo.app/v1/responses/r%201%3F%23%25?stream=true&starting_after=0",
       "https://api.tarvo.app/v1/responses/r%201%3F%23%25"},
      {"the largest cursor", kEndpoint, "r1", std::numeric_limits<std::uint64_t>::max(),
       "https://api.tarvo.app/v1/responses/r1?stream=true&starting_after=18446744073709551615",
       "https://api.tarvo.app/v1/responses/r1"},
  };
  for (const Case& c : cases) {
    // An expected compares equal to a plain string only when it holds a value, so an error fails
    // the row.
    EXPECT_EQ(response_resume_url(c.responses_url, c.id, c.cursor), c.resume) << c.name;
    EXPECT_EQ(response_snapshot_url(c.responses_url, c.id), c.snapshot) << c.name;
  }
}

TEST(ResponseUrls, AnEndpointThatCannotTakeAnIdIsRefused) {
  struct Case {
    const char* name;
    std::string_view responses_url;
    std::string_view id;
  };
  // Percent-encoding leaves dots as they are, and URL resolution reads a ".." segment as one level
  // up, so this id is refused instead of escaped.
  const Case cases[] = {
      {"plain words", "plain words", "r1"},
      {"an opaque URL", "mailto:someone@example.com", "r1"},
      {"an id that would step out of the endpoint", kEndpoint, ".."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(response_resume_url(c.responses_url, c.id, 1), tl::unexpected(kInvalidResumeUrl)) << c.name;
    EXPECT_EQ(response_snapshot_url(c.responses_url, c.id), tl::unexpected(kInvalidSnapshotUrl)) << c.name;
  }
}

TEST(ResponseUrls, TheRecordOfAKeyReplacesTheEndpointName) {
  struct Case {
    const char* name;
    std::string_view responses_url;
    std::string_view key;
    tl::expected<std::string, std::string_view> url;
  };
  // With key k, /v1/responses turns into /v1/account/requests/by-key/k. The two failures differ:
  // plain words do not parse as a URL, while a mailto address parses but has no path hierarchy to
  // extend.
  const Case cases[] = {
      {"plain", kEndpoint, "tv-1-2-3", "https://api.tarvo.app/v1/account/requests/by-key/tv-1-2-3"},
      {"a trailing slash", "https://api.tarvo.app/v1/responses/", "k", "https://api.tarvo.app/v1/account/requests/by-key/k"},
      {"a query", "https://api.tarvo.app/v1/responses?x=1", "k", "https://api.tarvo.app/v1/account/requests/by-key/k"},
      {"a slash and a space in the key", kEndpoint, "a/b c", "https://api.tarvo.app/v1/account/requests/by-key/a%2Fb%20c"},
      {"not a URL", "plain words", "k", tl::unexpected(kInvalidRecoveryUrl)},
      {"not hierarchical", "mailto:someone@example.com", "k", tl::unexpected(kInvalidServicePath)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(request_by_key_url(c.responses_url, c.key), c.url) << c.name;
  }
}

}  // namespace
}  // namespace tarvo::assistant

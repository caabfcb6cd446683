/*
 * Feeds parse_update_feed a table of bodies and checks what comes out. Bodies are one valid feed
 * altered by a JSON merge patch, or raw text that is no feed at all. Each row says whether the
 * feed is accepted, and the loop compares the parsed release with the row only in that case.
 */
#include "desktop/update/update_feed.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tarvo::desktop {
namespace {

nlohmann::json feed_with(const nlohmann::json& changes = nlohmann::json::object()) {
  nlohmann::json feed = {
      {"version", "9.9.9"},
      {"notes", "Fixes"},
      {"pub_date", "2025-01-02T03:04:05Z"},
      {"platforms", {{"windows-x86_64", {{"url", "https://example.test/p.exe"}, {"signature", "c2ln"}}}}},
  };
  // The patch merges nested objects member by member, so {"platforms": {"windows-x86_64": {"url":
  // 1}}} changes the url and keeps the signature. The default empty object changes nothing.
  feed.merge_patch(changes);
  return feed;
}

// merge_patch drops members set to null, so an explicit null is set here.
std::string with_null_notes() {
  nlohmann::json feed = feed_with();
  feed["notes"] = nullptr;
  return feed.dump();
}

TEST(UpdateFeed, ReadsTheReleaseForThisFeedsPlatform) {
  struct Case {
    const char* name;
    std::string body;
    std::optional<std::string> version;  // none: the feed is refused
    std::optional<std::string> notes = std::nullopt;
  };
  const Case cases[] = {
      {"plain", feed_with().dump(), "9.9.9", "Fixes"},
      {"leading v", feed_with({{"version", "v9.9.9-rc.1"}}).dump(), "9.9.9-rc.1", "Fixes"},
      {"notes absent", feed_with({{"notes", nullptr}}).dump(), "9.9.9"},
      {"notes null", with_null_notes(), "9.9.9"},
      {"notes a number", feed_with({{"notes", 5}}).dump(), std::nullopt},
      {"version not semantic", feed_with({{"version", "9.9"}}).dump(), std::nullopt},
      {"version a number", feed_with({{"version", 9}}).dump(), std::nullopt},
      {"no entry for windows",
       feed_with({{"platforms", {{"windows-x86_64", nullptr}, {"linux-x86_64", {{"url", "u"}, {"signature", "s"}}}}}})
           .dump(),
       std::nullopt},
      {"signature missing", feed_with({{"platforms", {{"windows-x86_64", {{"signature", nullptr}}}}}}).dump(),
       std::nullopt},
      {"url not text", feed_with({{"platforms", {{"windows-x86_64", {{"url", 1}}}}}}).dump(), std::nullopt},
      {"no platforms", feed_with({{"platforms", nullptr}}).dump(), std::nullopt},
      {"not json", "<html>502</html>", std::nullopt},
      {"an array", "[]", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto release = parse_update_feed(c.body);
    // ASSERT_EQ ends the test at the first row that disagrees, so past the next line c.version is
    // known to hold a value and can be dereferenced.
    ASSERT_EQ(release.has_value(), c.version.has_value()) << c.name << (release ? "" : ": " + release.error());
    if (!release) continue;
    EXPECT_EQ(release->version, *c.version) << c.name;
    EXPECT_EQ(release->notes, c.notes) << c.name;
    // The rows that are accepted leave platforms alone, so the base feed's url and signature are
    // expected as constants.
    EXPECT_EQ(release->download_url, "https://example.test/p.exe") << c.name;
    EXPECT_EQ(release->signature, "c2ln") << c.name;
  }
}

}  // namespace
}  // namespace tarvo::desktop

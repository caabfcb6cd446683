/*
 * Pins down which addresses the updater accepts for the feed, for a package and as the target of a
 * redirect. Valid addresses are built from update_host(), so the tables hold whichever host that
 * returns and only the path rules are written out. Each row pairs an address with the expected
 * verdict, and the address is printed when the two differ.
 */
#include "desktop/update/update_urls.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvo::desktop {
namespace {

// The default scheme is eight characters long, which is what the substr(8) calls in the table
// below cut off to put a subdomain or user information before the host.
std::string on_update_host(std::string_view rest, std::string_view scheme = "https://") {
  return std::string(scheme) + std::string(update_host()) + std::string(rest);
}

// The version stands in the folder and again in the file name, and the two must agree: folder
// 1.2.3 with a file of 1.2.4 is refused below.
constexpr std::string_view kPackage = "/updates/windows/releases/1.2.3/Tarvo_1.2.3_x64-setup.exe";

TEST(UpdateUrls, TheFeedIsFixedOnTheUpdateHost) {
  EXPECT_EQ(update_feed_url(), on_update_host("/updates/windows/latest.json"));
}

TEST(UpdateUrls, TrustsOnlyPackagesOfTheUpdateHost) {
  struct Case {
    std::string url;
    bool trusted;
  };
  const std::string package(kPackage);
  const Case cases[] = {
      {on_update_host(package), true},
      {on_update_host(":443" + package), true},
      {on_update_host(package, "HTTPS://"), true},
      {on_update_host("/updates/windows/releases/1.2.3-rc.1/Tarvo_1.2.3-rc.1_x64-setup.exe"), true},
      {on_update_host("/updates/windows/releases/1.2.3+7/Tarvo_1.2.3+7_x64-setup.exe"), true},
      // Dot segments are resolved before the check, as they are before the fetch.
      {on_update_host("/updates/windows/releases/x/../1.2.3/Tarvo_1.2.3_x64-setup.exe"), true},
      {on_update_host(package, "http://"), false},
      {"https://downloads.example.com" + package, false},
      {"https://cdn." + on_update_host(package).substr(8), false},
      {on_update_host(":8443" + package), false},
      {"https://user@" + on_update_host(package).substr(8), false},
      {"https://user:secret@" + on_update_host(package).substr(8), false},
      {on_update_host(package + "?x=1"), false},
      {on_update_host(package + "?"), false},
      {on_update_host(package + "#notes"), false},
      {on_update_host(package + "#"), false},
      {on_update_host("/updates/windows/releases/1.2.3/Tarvo_1.2.4_x64-setup.exe"), false},
      {on_update_host("/updates/windows/releases/latest/Tarvo_latest_x64-setup.exe"), false},
      {on_update_host("/updates/windows/releases/v1.2.3/Tarvo_v1.2.3_x64-setup.exe"), false},
      {on_update_host("/updates/windows/releases/1.2.3/extra/Tarvo_1.2.3_x64-setup.exe"), false},
      {on_update_host(package + "/"), false},
      {on_update_host("/updates/windows/releases/1.2.3/Tarvo_1.2.3_x64%2Dsetup.exe"), false},
      {on_update_host("/updates/windows/releases/1.2.3/Tarvo_1.2.3_x64-setup.msi"), false},
      {on_update_host("/updates/linux/releases/1.2.3/Tarvo_1.2.3_x64-setup.exe"), false},
      {std::string(update_feed_url()), false},
      {"not a url", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_trusted_update_url(c.url), c.trusted) << c.url;
}

TEST(UpdateUrls, FollowsAtMostTwoRedirectsToTheFeedOrAPackage) {
  struct Case {
    std::string target;
    // Addresses already visited when the redirect arrives: 1 stands for the first redirect, 2 for
    // the second, and 3 for a third, which is refused even for a good target.
    size_t visited_before;
    bool followed;
  };
  const std::string feed(update_feed_url());
  const std::string package = on_update_host(kPackage);
  const Case cases[] = {
      {feed, 1, true},
      {feed, 2, true},
      {feed, 3, false},
      {package, 1, true},
      {package, 2, true},
      {package, 3, false},
      {feed + "?again=1", 1, false},
      {on_update_host("/updates/windows/latest.json", "http://"), 1, false},
      {"https://mirror.example.com/updates/windows/latest.json", 1, false},
  };
  for (const auto& c : cases) {
    // Only the length of this list varies. Its entries are copies of the feed address, so the
    // accepted feed rows also show that returning to a visited address is no reason to refuse.
    const std::vector<std::string> visited(c.visited_before, feed);
    EXPECT_EQ(update_redirect_policy(c.target, visited), c.followed) << c.target << " after " << c.visited_before;
  }
}

}  // namespace
}  // namespace tarvo::desktop

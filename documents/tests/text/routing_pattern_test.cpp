#include "documents/text/routing_pattern.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvo::documents {
namespace {

// The routing tables are written for an engine with Unicode classes and
// boundaries, leftmost-first alternation and `$` at the very end only.
TEST(RoutingPattern, MatchesTheWayTheRoutingTablesAssume) {
  struct Case {
    const char* pattern;
    std::string subject;
    bool matches;
  };
  const std::vector<Case> cases = {
      // Han letters are word characters: no boundary between 用 and chrome.
      {R"(\bchrome\b)", "用chrome打开", false},
      {R"(\bchrome\b)", "用 chrome 打开", true},
      // The ASCII-only boundary does see one there.
      {R"((?-u:\b)chrome(?-u:\b))", "用chrome打开", true},
      {R"(cua(?-u:\b))", "use cua_repl", false},
      {R"(cua(?-u:\b))", "use cua now", true},
      // Unicode white space and case folding.
      {R"(open\schrome)", "open\u3000chrome", true},
      {R"((?i)ÉDGE)", "édge", true},
      {R"(\p{Han}+)", "打开", true},
      {R"(^\w+$)", "浏览器", true},
      // `$` is the end of the text, not the place before a final line feed.
      {R"(chrome$)", "chrome\n", false},
      // `.` stops at a line feed only.
      {R"(a.b)", "a\nb", false},
      {R"(a.b)", "a\rb", true},
      {R"(a.b)", "a浏b", true},
  };
  for (const Case& c : cases) {
    RoutingPattern pattern(c.pattern);
    ASSERT_TRUE(pattern.compiled()) << c.pattern;
    EXPECT_EQ(pattern.matches(c.subject), c.matches) << c.pattern << " on " << c.subject;
  }
}

TEST(RoutingPattern, FailuresCountAsNoMatch) {
  RoutingPattern broken("(unclosed");
  EXPECT_FALSE(broken.compiled());
  EXPECT_FALSE(broken.matches("(unclosed"));
  EXPECT_TRUE(broken.find_all("anything").empty());
  EXPECT_TRUE(broken.groups("anything").empty());

  // A subject that is not UTF-8 matches nothing rather than failing.
  RoutingPattern any(".");
  const std::string not_utf8("a\xff\xfe", 3);
  EXPECT_FALSE(any.matches(not_utf8));
  EXPECT_TRUE(any.find_all(not_utf8).empty());
  EXPECT_EQ(any.split(not_utf8), std::vector<std::string_view>{not_utf8});
}

TEST(RoutingPattern, FindsSplitsAndReadsGroups) {
  RoutingPattern mention("(?:google\\s+)?chrome|browser|谷歌浏览器|浏览器");
  const std::string text = "google chrome or 谷歌浏览器, browser";
  const std::vector<PatternMatch> found = mention.find_all(text);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(text.substr(found[0].begin, found[0].end - found[0].begin), "google chrome");
  // Leftmost-first: the longer alternative listed first wins at 谷.
  EXPECT_EQ(text.substr(found[1].begin, found[1].end - found[1].begin), "谷歌浏览器");
  EXPECT_EQ(text.substr(found[2].begin, found[2].end - found[2].begin), "browser");

  RoutingPattern separator("[，,]|\\s+\\bbut\\b\\s+");
  EXPECT_EQ(separator.split("a，b but c,"), (std::vector<std::string_view>{"a", "b", "c", ""}));
  EXPECT_EQ(separator.split("none"), (std::vector<std::string_view>{"none"}));

  // An empty match advances by one whole character, not one byte.
  RoutingPattern empty("x*");
  EXPECT_EQ(empty.find_all("浏x").size(), 3u);

  // Patterns with groups are found like any other, and give their groups.
  RoutingPattern reference(R"(slide (\d+), element (\d+):)");
  const std::string findings = "slide 1, element 2: x; slide 3, element 4: y";
  EXPECT_EQ(reference.find_all(findings).size(), 2u);
  const std::vector<std::optional<std::string_view>> groups = reference.groups(findings);
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[1], std::optional<std::string_view>("1"));
  EXPECT_EQ(groups[2], std::optional<std::string_view>("2"));

  RoutingPattern launch(R"(^打开\s*(?P<zh>[^\s，]+)|^open\s+(?P<en>\S+))");
  EXPECT_EQ(launch.named_group("打开微信，点击", "zh"), std::optional<std::string_view>("微信"));
  EXPECT_EQ(launch.named_group("打开微信，点击", "en"), std::nullopt);
  EXPECT_EQ(launch.named_group("open notes", "en"), std::optional<std::string_view>("notes"));
  EXPECT_EQ(launch.named_group("close notes", "en"), std::nullopt);
}

}  // namespace
}  // namespace tarvo::documents

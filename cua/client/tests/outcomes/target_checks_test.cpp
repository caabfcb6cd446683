#include "cua/client/outcomes/target_checks.hpp"

#include <gtest/gtest.h>

namespace tarvo::cua_client {
namespace {

using nlohmann::json;

std::vector<json> matches(const json& pattern, const json& candidates) {
  std::vector<json> found;
  auto next = candidates.begin();
  while (auto match = find_object_matching_pattern(pattern, next, candidates.end())) found.push_back(*match);
  return found;
}

TEST(FindObjectMatchingPattern, MatchesMembersWithStrictEquality) {
  const json controls = json::parse(R"([
      {"name":"OK","role":"button"},
      {"name":"ok","role":"button"},
      {"role":"button"},
      {"name":1,"role":"button"},
      "OK",
      {"name":"OK","size":{"w":1,"h":2},"tags":[1,2]},
      {"name":"OK","size":{"w":1.0,"h":2},"tags":[1,2]},
      {"name":"OK","size":{"w":1,"h":2},"tags":[2,1]}])");
  struct Case {
    const char* pattern;
    std::vector<std::size_t> matched;  // indexes into controls
  };
  const std::vector<Case> cases = {
      {R"({"name":"OK"})", {0, 5, 6, 7}},
      {R"({"name":"OK","role":"button"})", {0}},
      {R"({"name":1})", {3}},
      {R"({"name":1.0})", {}},
      {R"({"size":{"h":2,"w":1},"tags":[1,2]})", {5}},
      {R"({"size":{"w":1.0,"h":2}})", {6}},
      {R"({})", {0, 1, 2, 3, 4, 5, 6, 7}},
  };
  for (const auto& c : cases) {
    std::vector<json> expected;
    for (const auto index : c.matched) expected.push_back(controls[index]);
    EXPECT_EQ(matches(json::parse(c.pattern), controls), expected) << c.pattern;
  }
  EXPECT_TRUE(matches(json::object(), json::array()).empty());
}

TEST(IdentifyingValueTooLong, CountsCharactersOfIdentifyingMembers) {
  const std::string two_byte = "\xC3\xA9";  // é
  std::string two_hundred_wide;
  for (int i = 0; i < 200; ++i) two_hundred_wide += two_byte;
  std::string four_hundred_wide;
  for (int i = 0; i < 400; ++i) four_hundred_wide += two_byte;
  struct Case {
    json control;
    std::string member;
    bool too_long;
  };
  const std::vector<Case> cases = {
      {{{"value", std::string(399, 'x')}}, "value", false},
      {{{"value", std::string(400, 'x')}}, "value", true},
      {{{"name", std::string(400, 'x')}}, "name", true},
      {{{"automationId", four_hundred_wide}}, "automationId", true},
      {{{"value", two_hundred_wide}}, "value", false},  // 400 bytes, 200 characters
      {{{"role", std::string(500, 'x')}}, "role", false},
      {{{"value", 12345}}, "value", false},
      {{{"name", "short"}}, "value", false},
      {json::array({std::string(500, 'x')}), "value", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(control_field_may_be_clipped(std::span<const json>(&c.control, 1), c.member), c.too_long)
        << c.member << " " << c.control.dump().substr(0, 40);
  }
  EXPECT_FALSE(control_field_may_be_clipped({}, "value"));
}

TEST(HasMemberBesidesExpectKeys, AllowsOnlySelectorExpectedAndApp) {
  struct Case {
    const char* request;
    bool extra;
  };
  const std::vector<Case> cases = {
      {R"({"selector":{},"expected":{},"app":"notepad"})", false},
      {R"({"selector":{},"expected":{}})", false},
      {R"({})", false},
      {R"({"selector":{},"expected":{},"observation":{}})", true},
      {R"({"verified":true})", true},
  };
  for (const auto& c : cases) EXPECT_EQ(has_member_besides_expect_keys(json::parse(c.request)), c.extra) << c.request;
}

}  // namespace
}  // namespace tarvo::cua_client

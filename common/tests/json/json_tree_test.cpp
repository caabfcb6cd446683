// The tree keeps what nlohmann's objects merge: repeated members, in order.

#include "common/json/json_tree.hpp"

#include <gtest/gtest.h>

namespace tarvo::common {
namespace {

TEST(JsonTree, KeepsRepeatedMembersInOrderAtEveryDepth) {
  auto tree = parse_json_tree(R"({"a":1,"b":{"x":true,"x":null},"a":[2,"s"]})");
  ASSERT_TRUE(tree) << tree.error().message();
  // Three members, not two: a map keyed by name would have merged the "a" at index 0 with the one
  // at index 2.
  ASSERT_EQ(tree->members.size(), 3u);
  EXPECT_EQ(tree->members[0].first, "a");
  EXPECT_EQ(tree->members[2].first, "a");
  const JsonTree& inner = tree->members[1].second;
  ASSERT_EQ(inner.members.size(), 2u);
  EXPECT_TRUE(inner.members[1].second.is_null());
  const JsonTree& list = tree->members[2].second;
  ASSERT_TRUE(list.is_array());
  // A string's scalar is its text without the quotes.
  EXPECT_EQ(list.elements[1].scalar, "s");
  EXPECT_EQ(describe_unexpected(list), "sequence");
  EXPECT_EQ(describe_unexpected(inner), "map");
}

TEST(JsonTree, RefusesBrokenAndTrailingText) {
  // Only text after a complete value has its wording pinned; the other two just have to fail.
  EXPECT_EQ(parse_json_tree(R"({"a":1} x)").error().text(), "trailing characters");
  EXPECT_FALSE(parse_json_tree(R"({"a":})"));
  EXPECT_FALSE(parse_json_tree(""));
}

}  // namespace
}  // namespace tarvo::common

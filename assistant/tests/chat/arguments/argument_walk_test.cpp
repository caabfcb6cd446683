/*
 * Checks how null members are dropped from tool arguments according to a JSON schema. One test
 * compares whole results of walk_argument_schema; the other advances walk_schema_properties over
 * an object by hand, passing the same iterator to each call until nothing is left.
 */
#include "assistant/chat/arguments/argument_walk.hpp"

#include <gtest/gtest.h>

namespace tarvo::assistant {
namespace {

using nlohmann::json;

TEST(WalkArgumentSchema, DropsOnlyTheNullsOfOptionalDeclaredProperties) {
  struct Case {
    const char* name;
    json value;
    json schema;
    json expected;
  };
  // With the first schema, `a` is declared and optional, so its null goes. `b` is required and `c`
  // is undeclared, so their nulls stay, and `d` is not null.
  const json arguments = json::parse(R"({"a":null,"b":null,"c":null,"d":1})");
  const Case cases[] = {
      {"required null and undeclared null kept", arguments,
       json::parse(R"({"properties":{"a":{},"b":{}},"required":["b"]})"), json::parse(R"({"b":null,"c":null,"d":1})")},
      {"without required every declared null goes", arguments, json::parse(R"({"properties":{"a":{},"b":{}}})"),
       json::parse(R"({"c":null,"d":1})")},
      {"required that is not a list names nothing", arguments,
       json::parse(R"({"properties":{"a":{},"b":{}},"required":"b"})"), json::parse(R"({"c":null,"d":1})")},
      {"no properties object copies the object unchanged", arguments, json::parse(R"({"properties":[]})"), arguments},
      {"schema that is not an object", arguments, json(true), arguments},
      {"nested through properties and items",
       json::parse(R"({"list":[{"x":null,"y":2},{"x":3}],"inner":{"p":null,"q":null}})"),
       json::parse(R"({"properties":{"list":{"items":{"properties":{"x":{}}}},"inner":{"properties":{"p":{}}}}})"),
       json::parse(R"({"list":[{"y":2},{"x":3}],"inner":{"q":null}})")},
      {"array without items keeps its objects whole", json::parse(R"([{"x":null}])"), json::parse(R"({"type":"array"})"),
       json::parse(R"([{"x":null}])")},
  };
  // EXPECT, not ASSERT, so one failing case does not hide the others.
  for (const Case& c : cases) EXPECT_EQ(walk_argument_schema(c.value, c.schema), c.expected) << c.name;
}

TEST(WalkSchemaProperties, StepsThroughTheKeptMembersInKeyOrder) {
  // Written out of order on purpose of the check: nlohmann::json keeps object members sorted by
  // key, so the walk meets a, b, c.
  const json arguments = json::parse(R"({"c":3,"a":null,"b":{"z":null}})");
  const json schema = json::parse(R"({"properties":{"a":{},"b":{"properties":{"z":{}}}}})");
  // Each call moves this iterator past the member it returns and past any it drops. The first call
  // therefore skips `a` and returns `b`.
  auto next = arguments.cbegin();
  auto first = walk_schema_properties(next, arguments.cend(), schema);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->first, "b");
  // The null inside `b` is dropped as well, but `b` itself was not null and stays as an empty
  // object.
  EXPECT_EQ(first->second, json::object());
  auto second = walk_schema_properties(next, arguments.cend(), schema);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->first, "c");
  EXPECT_EQ(second->second, 3);
  // The end is reported by an empty result, with the iterator left at the end of the object.
  EXPECT_FALSE(walk_schema_properties(next, arguments.cend(), schema));
  EXPECT_TRUE(next == arguments.cend());
}

}  // namespace
}  // namespace tarvo::assistant

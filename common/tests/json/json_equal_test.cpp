/*
 * Checks a JSON comparison stricter than nlohmann's own ==, which takes 1 and 1.0 as equal. A
 * table of value pairs is run in both orders, so the result must be symmetric.
 */
#include "common/json/json_equal.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>

namespace tarvo::common {
namespace {

using nlohmann::json;

TEST(JsonEqualStrict, KeepsNumberFormsApartAndComparesContainersDeeply) {
  struct Case {
    const char* name;
    json left;
    json right;
    bool equal;
  };
  // Signedness of storage does not matter, but the value does: 7 matches 7u, while -1 must not
  // match UINT64_MAX, whose 64 bits are the same once cast. A null member still counts as a
  // member.
  const Case cases[] = {
      {"integer and float", json::parse("1"), json::parse("1.0"), false},
      {"signed and unsigned of one value", json(int64_t{7}), json(uint64_t{7}), true},
      {"negative against unsigned", json(int64_t{-1}), json(UINT64_MAX), false},
      {"two floats", json::parse("0.5"), json::parse("5e-1"), true},
      {"float nested in an array", json::parse("[1,[2]]"), json::parse("[1,[2.0]]"), false},
      {"arrays keep order", json::parse("[1,2]"), json::parse("[2,1]"), false},
      {"objects ignore member order", json::parse(R"({"a":1,"b":"x"})"), json::parse(R"({"b":"x","a":1})"), true},
      {"object with a member more", json::parse(R"({"a":1})"), json::parse(R"({"a":1,"b":null})"), false},
      {"null against false", json(nullptr), json(false), false},
      {"strings", json("x"), json("x"), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json_equal_strict(c.left, c.right), c.equal) << c.name;
    EXPECT_EQ(json_equal_strict(c.right, c.left), c.equal) << c.name << " (swapped)";
  }
}

}  // namespace
}  // namespace tarvo::common

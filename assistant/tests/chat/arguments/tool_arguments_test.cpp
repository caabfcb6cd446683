/*
 * Checks the step that turns a call's raw argument text into a JSON object. Syntax errors are
 * reported with line and column, and valid JSON of another kind gets one fixed message. The
 * nesting helpers build inputs on both sides of the depth limit.
 */
#include "assistant/chat/arguments/tool_arguments.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarvo::assistant {
namespace {

using nlohmann::json;

// `levels` arrays inside one another: [[...]].
std::string nested_arrays(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// An object holding arrays, `levels` deep in all.
std::string nested_in_object(std::size_t levels) { return R"({"a":)" + nested_arrays(levels - 1) + "}"; }

// The limit counts the outer object: 127 levels pass, 128 do not. In the refused text {"a": takes
// five columns and 127 brackets follow, so the error falls on the last opening bracket, column 5 +
// 127 = 132. Columns restart after a line break, and empty text reports column 0.
TEST(ParseToolArgumentsJson, ReadsOneObjectOrRefusesWithTheWholeText) {
  const std::string not_object(kArgumentsNotAnObject);
  struct Case {
    const char* name;
    std::string text;
    json parsed;        // when the text is accepted
    std::string error;  // otherwise
  };
  const Case cases[] = {
      {"object", R"({"query":"x","k":3})", json{{"query", "x"}, {"k", 3}}, ""},
      {"blanks around", " \n{}\t ", json::object(), ""},
      {"member written twice keeps the last", R"({"a":1,"b":2,"a":[3]})", json{{"a", {3}}, {"b", 2}}, ""},
      {"127 levels", nested_in_object(127), json::parse(nested_in_object(127)), ""},
      {"128 levels", nested_in_object(128), nullptr,
       "Invalid tool arguments JSON: recursion limit exceeded at line 1 column 132. No tool was executed"},
      {"array", "[]", nullptr, not_object},
      {"null", "null", nullptr, not_object},
      {"string", R"("{}")", nullptr, not_object},
      {"number", "3", nullptr, not_object},
      {"trailing characters", "{} x", nullptr,
       "Invalid tool arguments JSON: trailing characters at line 1 column 4. No tool was executed"},
      {"empty text", "", nullptr,
       "Invalid tool arguments JSON: EOF while parsing a value at line 1 column 0. No tool was executed"},
      {"blanks only", "  \n ", nullptr,
       "Invalid tool arguments JSON: EOF while parsing a value at line 2 column 1. No tool was executed"},
      {"cut short", R"({"query":"x")", nullptr,
       "Invalid tool arguments JSON: EOF while parsing an object at line 1 column 12. No tool was executed"},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_tool_arguments_json(c.text);
    if (c.error.empty()) {
      // ASSERT leaves the test here because the next line reads the parsed value, which a refused
      // text does not have.
      ASSERT_TRUE(parsed) << c.name << ": " << parsed.error();
      EXPECT_EQ(*parsed, c.parsed) << c.name;
    } else {
      ASSERT_FALSE(parsed) << c.name;
      EXPECT_EQ(parsed.error(), c.error) << c.name;
    }
  }
  // The rows take their expectation from the constant itself and would follow an edit to it; the
  // length gives a check that does not.
  EXPECT_EQ(not_object.size(), 69u);
}

}  // namespace
}  // namespace tarvo::assistant

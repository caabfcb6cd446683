/*
 * Checks how tool names are read from JSON definitions: which ones a tool choice lets the model
 * use, and whether a definition's name is in a set. Choices and definitions are written as JSON
 * text and parsed per row, so malformed shapes can be tried beside valid ones.
 */
#include "assistant/turn/tool_definition_checks.hpp"

#include <gtest/gtest.h>

namespace tarvo::assistant {
namespace {

using nlohmann::json;

// Collects names until the function returns none. Each call moves `next` past the definition it
// returned, which is what ends the loop.
std::vector<std::string> offered(const json& choice, const json& definitions) {
  std::vector<std::string> names;
  auto next = definitions.begin();
  while (auto name = next_offered_tool_name(choice, next, definitions.end())) names.push_back(*name);
  return names;
}

TEST(NextOfferedToolName, FollowsTheToolChoice) {
  // Only four of these six entries yield a name. The numeric name is passed over for the type,
  // giving a second "web_search"; the entry with neither and the bare string are skipped. The
  // repeated "read_file" stays, so duplicates are visible in the results.
  const json definitions = json::parse(R"([
      {"type":"function","name":"read_file"},
      {"type":"web_search"},
      {"name":7,"type":"web_search"},
      {"description":"no name at all"},
      "not an object",
      {"type":"function","name":"read_file"}])");
  using Names = std::vector<std::string>;
  struct Case {
    const char* choice;
    Names names;
  };
  // Choices of no known form, such as 3, an array or an object without a type, restrict nothing
  // and offer all four names.
  const std::vector<Case> cases = {
      {R"("auto")", {"read_file", "web_search", "web_search", "read_file"}},
      {R"("required")", {"read_file", "web_search", "web_search", "read_file"}},
      {R"(null)", {"read_file", "web_search", "web_search", "read_file"}},
      {R"(3)", {"read_file", "web_search", "web_search", "read_file"}},
      {R"(["read_file"])", {"read_file", "web_search", "web_search", "read_file"}},
      {R"({"name":"read_file"})", {"read_file", "web_search", "web_search", "read_file"}},
      {R"("none")", {}},
      {R"({"type":"function","name":"read_file"})", {"read_file", "read_file"}},
      {R"({"type":"web_search"})", {"web_search", "web_search"}},
      {R"({"type":"allowed_tools","mode":"auto","tools":[{"type":"web_search"}]})", {"web_search", "web_search"}},
      {R"({"type":"allowed_tools","tools":[{"type":"function","name":"read_file"}]})", {"read_file", "read_file"}},
      // an entry with another name is not tried by its type
      {R"({"type":"allowed_tools","tools":[{"type":"web_search","name":"other"}]})", {}},
      {R"({"type":"allowed_tools","tools":"web_search"})", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(offered(json::parse(c.choice), definitions), c.names) << c.choice;
}

// Case matters, and the type stands in when a definition has no name.
TEST(ToolDefInNameSet, ComparesTheNameExactly) {
  const std::unordered_set<std::string> names = {"read_file"};
  struct Case {
    const char* definition;
    bool in_set;
  };
  const std::vector<Case> cases = {
      {R"({"type":"function","name":"read_file"})", true},
      {R"({"type":"function","name":"Read_File"})", false},
      {R"({"type":"read_file"})", true},
      {R"({"description":"neither"})", false},
      {R"("read_file")", false},
  };
  for (const auto& c : cases) EXPECT_EQ(tool_def_in_name_set(names, json::parse(c.definition)), c.in_set) << c.definition;
  EXPECT_FALSE(tool_def_in_name_set({}, json::parse(R"({"name":"read_file"})")));
}

}  // namespace
}  // namespace tarvo::assistant

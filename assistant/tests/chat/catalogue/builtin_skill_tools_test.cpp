// The built-in skills guide the model through the program's own tools, so
// every tool name they quote must be one the catalogue offers.

#include "assistant/chat/catalogue/tool_catalog.hpp"
#include "skills/builtin_skills.hpp"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

namespace tarvo::assistant {
namespace {

// The `quoted` names of a Markdown text outside its fenced blocks.
std::set<std::string> quoted_names(const std::string& text) {
  std::set<std::string> names;
  std::istringstream lines(text);
  std::string line;
  bool fenced = false;
  while (std::getline(lines, line)) {
    if (line.starts_with("```")) {
      fenced = !fenced;
      continue;
    }
    if (fenced) continue;
    for (std::size_t open = line.find('`'); open != std::string::npos; open = line.find('`', open)) {
      const std::size_t close = line.find('`', open + 1);
      if (close == std::string::npos) break;
      names.insert(line.substr(open + 1, close - open - 1));
      open = close + 1;
    }
  }
  return names;
}

TEST(BuiltinSkillTools, EveryQuotedToolIsACatalogueTool) {
  std::set<std::string> catalogue;
  for (const ToolDefinition& tool : tool_catalog_build(std::nullopt)) catalogue.insert(tool.name);
  skills::SkillRegistry registry;
  skills::builtin_skills(registry);
  std::size_t quoted = 0;
  for (const auto& [name, skill] : registry) {
    std::string texts = skill.body;
    for (const auto& [path, reference] : skill.references) texts += "\n" + reference;
    for (const std::string& tool : quoted_names(texts)) {
      EXPECT_TRUE(catalogue.contains(tool)) << name << " quotes `" << tool << "`";
      ++quoted;
    }
  }
  EXPECT_GT(quoted, 20u);
}

}  // namespace
}  // namespace tarvo::assistant

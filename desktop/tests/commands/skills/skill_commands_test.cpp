#include "desktop/commands/skills/skill_commands.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvo::desktop {
namespace {

TEST(SkillCommands, OnlyAPlainFolderNameCanBeUninstalled) {
  struct Case {
    std::string name;
    bool plain;
  };
  const Case cases[] = {
      {"pdf-tools", true}, {"..hidden", true}, {"", false},         {".", false},
      {"..", false},       {"a/b", false},     {"a\\b", false},     {"/", false},
      {"/abs", false},     {std::string("a\0b", 3), false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_plain_skill_name(c.name), c.plain) << c.name;
  EXPECT_EQ(uninstall_skill(".."), CommandResult(false));
  EXPECT_EQ(uninstall_skill("a\\b"), CommandResult(false));
}

TEST(SkillCommands, SummariesSortByNameBytesKeepingTies) {
  std::vector<SkillSummary> skills = {
      {.name = "beta", .description = "first beta"},
      {.name = "Alpha"},
      {.name = "beta", .description = "second beta"},
      {.name = "alp"},
      {.name = "alpha"},
  };
  std::vector<std::string> order;
  for (const auto& skill : sorted_skill_summaries(skills)) order.push_back(skill.name + "|" + skill.description);
  EXPECT_EQ(order, (std::vector<std::string>{"Alpha|", "alp|", "alpha|", "beta|first beta", "beta|second beta"}));
}

}  // namespace
}  // namespace tarvo::desktop

/*
 * Checks removal of a skill by name and the order of skill summaries. The first test points HOME
 * at a temporary directory and builds its library below it, so the deletions stay inside that
 * directory; the second works on values in memory.
 */
#include "desktop/commands/skills/skill_commands.hpp"

#include "common/config_env.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include <string>
#include <vector>

namespace tarvo::desktop {
namespace {

namespace fs = std::filesystem;

// Only a skill name removes anything: a name that climbs out of the skills
// folder or names a path below it leaves every folder in place.
TEST(SkillCommands, OnlyASkillNameCanBeUninstalled) {
  tarvo::testing::TempDir dir;
  tarvo::testing::ScopedEnv home("HOME", dir.path().string());
  common::ConfigEnv::instance().reset_for_tests({});
  const fs::path library = dir / ".tarvo" / "skills";
  fs::create_directories(library / "a" / "b");
  fs::create_directories(library / "..hidden");
  fs::create_directories(library / "pdf-tools");
  // The length 3 keeps the NUL byte and the b after it; built from the literal alone, the string
  // would end at "a".
  const std::vector<std::string> refused = {"", ".", "..", "a/b", "a\\b", "/", std::string("a\0b", 3), "missing"};
  for (const std::string& name : refused) {
    EXPECT_EQ(uninstall_skill(name), CommandResult(false)) << name;
  }
  EXPECT_TRUE(fs::exists(library / "a" / "b"));
  // Two leading dots alone do not make a name climb, so a check on that prefix would be too
  // strict.
  EXPECT_EQ(uninstall_skill("..hidden"), CommandResult(true));
  EXPECT_EQ(uninstall_skill("pdf-tools"), CommandResult(true));
  EXPECT_FALSE(fs::exists(library / "pdf-tools"));
  EXPECT_TRUE(fs::exists(library));
}

// Bytes decide: 'A' (65) sorts before 'a' (97), and "alp" before the longer "alpha".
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

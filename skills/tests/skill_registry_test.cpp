/*
 * Checks which folders are searched for skills, how deep the scan goes and which skill wins when
 * names collide. Skills are laid out under a temporary home, workspace folders and entries of the
 * skills directory variable; then assemble_registry runs the whole path, or scan_skill_dirs runs
 * on given roots alone. Later roots override earlier ones, so the order from skill_search_roots
 * decides the result. ConfigEnv is shared by the process and is therefore cleared before and after
 * each test.
 */
#include "skills/skill_registry.hpp"

#include "common/config_env.hpp"
#include "skills/builtin_skills.hpp"
#include "skills/skill_roots.hpp"
#include "skills/tests/skill_test_files.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace tarvo::skills {
namespace {

namespace fs = std::filesystem;
using testing::make_skill;

class SkillRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { common::ConfigEnv::instance().reset_for_tests({}); }
  void TearDown() override { common::ConfigEnv::instance().reset_for_tests({}); }
  // Replaces the whole test configuration, so a second call in one test drops the earlier value.
  void set_skills_dir(const std::string& value) {
    common::ConfigEnv::instance().reset_for_tests({{std::string(kSkillsDirVariable), value}});
  }
  tarvo::testing::TempDir dir;
  tarvo::testing::ScopedEnv home{"HOME", (dir / "home").string()};
};

TEST_F(SkillRegistryTest, LaterSkillsDirWins) {
  make_skill(dir / "home/.tarvo/skills/notes", "notes", "from home");
  make_skill(dir / "a/notes", "notes", "from a");
  make_skill(dir / "b/notes", "notes", "from b");
  // The value reads a:"b":: with full paths: the quotes round the second entry are taken off and
  // the two empty entries at the end are ignored. That leaves b last, after a and the home folder,
  // so its description wins.
  set_skills_dir((dir / "a").string() + ":\"" + (dir / "b").string() + "\"::");
  const SkillRegistry registry = assemble_registry({});
  ASSERT_TRUE(registry.contains("notes"));
  EXPECT_EQ(registry.at("notes").description, "from b");
}

TEST_F(SkillRegistryTest, DiskSkillReplacesBuiltinButAliasDoesNot) {
  make_skill(dir / "w/.tarvo/skills/presentations", "presentations", "mine");
  // impeccable is an alias of the skill design-review, so a disk folder of that name must not
  // enter the registry and hide it.
  make_skill(dir / "w/.tarvo/skills/impeccable", "impeccable", "alias");
  const SkillRegistry registry = assemble_registry({dir / "w"});
  EXPECT_EQ(registry.at("presentations").description, "mine");
  EXPECT_FALSE(registry.contains("impeccable"));
  // Aliases are matched with outer spaces and letter case ignored, whereas a skill's own name has
  // to match exactly: ` pdf ` finds nothing and `pdf` does.
  for (const char* name : {" Impeccable ", "IMPECCABLE", "dravix Design", "\xE5\xBE\xB7\xE7\xBB\xB4\xE8\xAE\xBE\xE8\xAE\xA1"}) {
    const SkillRecord* found = find_skill(registry, name);
    ASSERT_NE(found, nullptr) << name;
  }
  EXPECT_EQ(find_skill(registry, " Impeccable ")->name, "design-review");
  EXPECT_EQ(find_skill(registry, " pdf "), nullptr);
  EXPECT_NE(find_skill(registry, "pdf"), nullptr);
}

TEST_F(SkillRegistryTest, RootShapes) {
  struct Case {
    std::string label;
    fs::path skill_folder;  // relative to the root
    std::string root_name;
    bool found;
  };
  // Levels count SKILL.md itself: a/b/c/d/SKILL.md is five below the root and found,
  // a/b/c/d/e/SKILL.md is six and not. The excluded folder names apply to the root's own name as
  // well.
  const std::vector<Case> cases = {
      {"root is the skill", "", "r1", true},
      {"five levels", "a/b/c/d", "r2", true},
      {"six levels", "a/b/c/d/e", "r3", false},
      {"under node_modules", "node_modules/x", "r4", false},
      {"root named node_modules", "", "node_modules", false},
      {"root named .git", "x", ".git", false},
  };
  for (const Case& c : cases) {
    // The label gives each case a folder of its own, so no scan can see the probe of another case.
    const fs::path root = dir / c.label / c.root_name;
    make_skill(root / c.skill_folder, "probe");
    SkillRegistry registry;
    scan_skill_dirs(registry, {root});
    EXPECT_EQ(registry.contains("probe"), c.found) << c.label;
  }
}

TEST_F(SkillRegistryTest, SkillsBelowASkillAndThroughLinksAreFound) {
  const fs::path root = dir / "r";
  make_skill(root / "outer", "outer");
  make_skill(root / "outer/docs/inner", "inner");
  make_skill(root / "outer/a/b/c/too-deep", "too-deep");   // SKILL.md six levels below the root
  make_skill(root / "outer/node_modules/hidden", "hidden");
  make_skill(dir / "elsewhere/linked", "linked");
  // Reached as outer/docs/shared/linked/SKILL.md, five levels below the root, so it is just within
  // the limit.
  fs::create_directory_symlink(dir / "elsewhere", root / "outer/docs/shared");
  make_skill(dir / "deep-target/x", "deep-link");
  // Depth is counted along the path through the link: outer/a/b/c/link/x/SKILL.md is seven levels
  // down, although the target folder itself is shallow.
  fs::create_directory_symlink(dir / "deep-target", root / "outer/a/b/c/link");
  SkillRegistry registry;
  EXPECT_EQ(scan_skill_dirs(registry, {root}), 3u);
  for (const char* name : {"outer", "inner", "linked"}) EXPECT_TRUE(registry.contains(name)) << name;
  for (const char* name : {"too-deep", "hidden", "deep-link"}) EXPECT_FALSE(registry.contains(name)) << name;
  // The record holds the real folder, not the path through the link that led to it.
  EXPECT_EQ(registry.at("linked").root, fs::canonical(dir / "elsewhere/linked"));
}

// The shared folder is reached as the workspace's skills folder, as the first entry of the
// variable and again through the link as the last. Its canonical path is kept once, in the last
// position, so it is scanned after other and wins. Keeping the first position would let other win.
TEST_F(SkillRegistryTest, RootReachedTwiceIsScannedOnceLast) {
  make_skill(dir / "shared/notes", "notes", "shared");
  make_skill(dir / "other/notes", "notes", "other");
  fs::create_directories(dir / "w/.tarvo");
  fs::create_directory_symlink(dir / "shared", dir / "w/.tarvo/skills");
  set_skills_dir((dir / "shared").string() + ":" + (dir / "other").string() + ":" +
                 (dir / "w/.tarvo/skills").string());
  const auto roots = skill_search_roots({dir / "w"});
  EXPECT_EQ(std::count(roots.begin(), roots.end(), fs::canonical(dir / "shared")), 1);
  ASSERT_GE(roots.size(), 2u);
  EXPECT_EQ(roots.back(), fs::canonical(dir / "shared"));
  EXPECT_EQ(assemble_registry({dir / "w"}).at("notes").description, "shared");
}

TEST_F(SkillRegistryTest, TildeEntryIsTheProfile) {
  make_skill(dir / "home/mine", "mine");
  set_skills_dir("~/mine");
  EXPECT_TRUE(assemble_registry({}).contains("mine"));
  set_skills_dir("~");
  const auto roots = skill_search_roots({});
  // Entries of the variable come after the other roots, so the expanded home folder is the last
  // one.
  EXPECT_EQ(roots.back(), fs::canonical(dir / "home"));
}

TEST_F(SkillRegistryTest, BrokenSkillIsSkipped) {
  testing::write_file(dir / "r/bad/SKILL.md", "no front matter");
  make_skill(dir / "r/good", "good");
  SkillRegistry registry;
  // The count covers skills that were loaded: the one without front matter and the root that does
  // not exist add nothing and do not stop the scan.
  EXPECT_EQ(scan_skill_dirs(registry, {dir / "r", dir / "missing"}), 1u);
  EXPECT_TRUE(registry.contains("good"));
}

}  // namespace
}  // namespace tarvo::skills

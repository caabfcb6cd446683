/*
 * Checks how a SKILL.md becomes a skill record, first from text alone and then from folders on
 * disk. The parse_skill_text tests cover the front matter rules and what is kept as written. The
 * load_skill_folder tests add what depends on the file system: the size limit, the script list,
 * the reference index and the agents folder. Those tests lay out a temporary folder first and load
 * it afterwards, because the record describes the folder as it was at loading.
 */
#include "skills/skill_record.hpp"

#include "skills/tests/skill_test_files.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

namespace tarvo::skills {
namespace {

namespace fs = std::filesystem;
using testing::make_skill;
using testing::write_file;

TEST(SkillRecord, FrontMatterCases) {
  // The test does not create this folder; the path serves to build the file name that the messages
  // end with.
  const fs::path root = "/skills/demo";
  const std::string file = "/skills/demo/SKILL.md";
  struct Case {
    std::string label;
    std::string text;
    std::string error;  // empty: parses
    // Compared when the text parses; cases that expect an error leave it at the default.
    std::string name = "demo";
  };
  const std::string invalid_name = "invalid skill metadata: name must be a nonempty skill name, not a path";
  // YAML reads `name:` and `name: ~` as null, which counts as a missing field, while `name: ""` is
  // a present but empty string and gets the invalid name message. A plain 42 is taken as the text
  // "42". Keys the skill does not use are ignored, but writing one twice is still an error. When
  // both required fields are absent, name is the one reported.
  const std::vector<Case> cases = {
      {"bom, blank lines and crlf", "\xEF\xBB\xBF\r\n\r\n---\r\nname: demo\r\ndescription: d\r\n---\r\nbody\r\n", ""},
      {"delimiter with trailing spaces", "---   \nname: demo\ndescription: d\n---   \nbody", ""},
      {"closing line ends the text", "---\nname: demo\ndescription: d\n---", ""},
      {"four dashes", "----\nname: demo\ndescription: d\n---\n", "SKILL.md missing frontmatter: " + file},
      {"only three dashes", "---", "SKILL.md missing frontmatter: " + file},
      {"no closing line", "---\nname: demo\ndescription: d\n", "SKILL.md missing frontmatter: " + file},
      {"text first", "# Title\n---\nname: demo\n---\n", "SKILL.md missing frontmatter: " + file},
      {"nothing between", "---\n---\nbody", "yaml frontmatter: "},
      {"only a comment", "---\n# nothing\n---\nbody", "yaml frontmatter: "},
      {"not a mapping", "---\n- a\n- b\n---\n", "yaml frontmatter: "},
      {"name as a sequence", "---\nname: [a]\ndescription: d\n---\n", "yaml frontmatter: "},
      {"name null", "---\nname: ~\ndescription: d\n---\n", "SKILL.md missing required field `name` in " + file},
      {"name empty", "---\nname:\ndescription: d\n---\n", "SKILL.md missing required field `name` in " + file},
      {"both absent", "---\nlicense: MIT\n---\n", "SKILL.md missing required field `name` in " + file},
      {"description absent", "---\nname: demo\n---\n",
       "SKILL.md missing required field `description` in " + file},
      {"name twice", "---\nname: a\nname: b\ndescription: d\n---\n", "yaml frontmatter: duplicate field `name`"},
      {"other key twice", "---\nname: a\nx: 1\nx: 2\ndescription: d\n---\n", "yaml frontmatter: duplicate entry"},
      {"name trimmed", "---\nname: \" pdf \"\ndescription: d\n---\n", "", "pdf"},
      {"number as name", "---\nname: 42\ndescription: d\n---\n", "", "42"},
      {"other keys ignored", "---\nname: demo\nlicense: MIT\nmetadata:\n  a: [1, 2]\ndescription: d\n---\n", ""},
      {"climbing name", "---\nname: ../tools\ndescription: d\n---\n", invalid_name},
      {"name with a slash", "---\nname: a/b\ndescription: d\n---\n", invalid_name},
      {"dot name", "---\nname: .\ndescription: d\n---\n", invalid_name},
      {"empty quoted name", "---\nname: \"\"\ndescription: d\n---\n", invalid_name},
      {"blank description", "---\nname: demo\ndescription: \"   \"\n---\n",
       "invalid skill metadata: description must not be empty"},
  };
  for (const Case& c : cases) {
    auto record = parse_skill_text(root, c.text, false);
    if (c.error.empty()) {
      ASSERT_TRUE(record) << c.label << ": " << record.error().message();
      EXPECT_EQ(record->name, c.name) << c.label;
    } else {
      ASSERT_FALSE(record) << c.label;
      // Compares the beginning of the message, so cases that give just `yaml frontmatter: ` leave
      // the rest of the wording open.
      EXPECT_TRUE(record.error().message().starts_with(c.error)) << c.label << ": " << record.error().message();
    }
  }
}

// Unlike the name, the description keeps its outer spaces; a blank one is refused, but trimming is
// not applied to what is stored. The body starts right after the line break of the closing
// delimiter, here \r\n, and keeps its own line endings.
TEST(SkillRecord, KeepsDescriptionAndBodyAsWritten) {
  auto record = parse_skill_text("/s", "---\nname: n\ndescription: \"  two words  \"\n---\r\n# Guide\r\nStep\r\n", false);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->description, "  two words  ");
  EXPECT_EQ(record->body, "# Guide\r\nStep\r\n");
  EXPECT_EQ(record->root, fs::path("/s"));
  EXPECT_TRUE(record->scripts.empty());
}

TEST(SkillRecord, SkillFileLimitIsOneMebibyte) {
  tarvo::testing::TempDir dir;
  const std::string head = testing::skill_text("big");
  // The front matter counts towards the limit, so its size is taken off the filler: this file has
  // exactly kSkillFileLimit bytes and still loads, and the next one has a single byte more and is
  // refused.
  write_file(dir / "ok" / "SKILL.md", head + std::string(kSkillFileLimit - head.size(), 'x'));
  write_file(dir / "over" / "SKILL.md", head + std::string(kSkillFileLimit + 1 - head.size(), 'x'));
  EXPECT_TRUE(load_skill_folder(dir / "ok"));
  auto over = load_skill_folder(dir / "over");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), "invalid skill metadata: SKILL.md exceeds 1 MiB");
}

// The extension decides the kind without regard to case, so Build.PY is Python. The name is the
// file name without its extension; .env has none, so it keeps its whole name and is of kind Other,
// as is run.
TEST(SkillRecord, ScriptsAreListedRecursivelyWithTheirKinds) {
  tarvo::testing::TempDir dir;
  const fs::path skill = make_skill(dir / "s", "s");
  for (const char* file : {"scripts/Build.PY", "scripts/run", "scripts/.env", "scripts/lib/util.mjs", "scripts/x.sh"}) {
    write_file(skill / file, "#");
  }
  // The target lies inside the same scripts folder, so the entry is left out for being a link and
  // not for leading outside.
  fs::create_symlink(skill / "scripts" / "x.sh", skill / "scripts" / "link.sh");
  auto record = load_skill_folder(skill);
  ASSERT_TRUE(record) << record.error().message();
  std::vector<std::string> seen;
  for (const SkillScript& script : record->scripts) {
    // Joins path, name and kind into one string, so a single comparison checks the three values
    // and the order of the list.
    seen.push_back(script.path.lexically_relative(record->root).string() + "|" + script.name + "|" +
                   std::string(script_kind_name(script.kind)));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"scripts/.env|.env|Other", "scripts/Build.PY|Build|Python",
                                            "scripts/lib/util.mjs|util|Node", "scripts/run|run|Other",
                                            "scripts/x.sh|x|Shell"}));
}

// The .md ending is matched without regard to case, and SKILL.md itself is not listed as a
// reference.
TEST(SkillRecord, ReferenceIndexKeepsMarkdownInsideTheFolder) {
  tarvo::testing::TempDir dir;
  const fs::path skill = make_skill(dir / "s", "s");
  write_file(skill / "docs/guide.md", "g");
  write_file(skill / "references/Layout.MD", "l");
  write_file(skill / "notes.txt", "t");
  write_file(skill / "node_modules/pkg/readme.md", "n");
  // The depth limit counts the file name: a/b/c/d/five.md has five parts and is indexed, while
  // a/b/c/d/e/deep.md has six and is not.
  write_file(skill / "a/b/c/d/e/deep.md", "d");
  write_file(skill / "a/b/c/d/five.md", "5");
  write_file(dir / "outside.md", "o");
  // The link has a Markdown name inside the folder but its target is outside, so indexing it would
  // expose a file that is not part of the skill.
  fs::create_symlink(dir / "outside.md", skill / "leak.md");
  auto record = load_skill_folder(skill);
  ASSERT_TRUE(record) << record.error().message();
  std::vector<std::string> keys;
  for (const auto& [key, path] : record->reference_files) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"a/b/c/d/five.md", "docs/guide.md", "references/Layout.MD"}));
  // The key is the path relative to the skill, while the value is the canonical path of the file;
  // the test makes its expected path canonical too, since the temporary directory may itself be
  // reached through a link.
  EXPECT_EQ(record->reference_files.at("docs/guide.md"), fs::canonical(skill / "docs/guide.md"));
}

TEST(SkillRecord, AgentsFolderIsNoticed) {
  tarvo::testing::TempDir dir;
  const fs::path skill = make_skill(dir / "s", "s");
  // The folder is left empty: its presence alone sets has_agents.
  fs::create_directories(skill / "agents");
  auto record = load_skill_folder(skill);
  ASSERT_TRUE(record);
  EXPECT_TRUE(record->has_agents);
}

}  // namespace
}  // namespace tarvo::skills

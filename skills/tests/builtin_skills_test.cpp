/*
 * Tests the skills compiled into the program through a registry filled by builtin_skills alone.
 * One test compares names, descriptions and reference lists with a fixed table, and the other
 * reads one reference through the same function that serves skills on disk. Both also check that
 * the embedded texts keep their CRLF line ends.
 */
#include "skills/builtin_skills.hpp"

#include "skills/skill_references.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace tarvo::skills {
namespace {

TEST(BuiltinSkills, NineSkillsWithTheirDescriptionsAndReferences) {
  struct Row {
    std::string name;
    std::string description;
    std::vector<std::string> references;
  };
  // The references of each row are written in byte order, because list_skill_references returns
  // them sorted and the vectors are compared element by element. A changed description or an added
  // reference has to be entered here as well.
  const std::vector<Row> rows = {
      {"computer-use",
       "Control local desktop apps through Computer Use when the user explicitly asks to use or operate an "
       "app/browser, or when a task requires visible UI or private signed-in state. Explicit app/browser "
       "interaction is part of the requested outcome even when the information is public. Prefer a purpose-built "
       "connector, API, or CLI when no interaction surface was explicitly required.",
       {}},
      {"presentations",
       "Create, edit and review polished, editable PowerPoint presentations with native portable authoring, "
       "sourced imagery and mandatory rendered slide review.",
       {"references/design-and-authoring.md"}},
      {"documents",
       "Create, edit and review Word documents with native tables, local imagery, traceable sources and rendered "
       "page QA.",
       {"references/layout-and-review.md"}},
      {"spreadsheets",
       "Create and review Excel workbooks with typed values, formulas, useful navigation and rendered sheet QA.",
       {"references/typed-workbooks.md"}},
      {"visual-direction",
       "Choose the art direction, narrative structure and visual assets for a new deck, report, infographic, "
       "prototype or editorial spread.",
       {"references/slide-composition.md", "references/typography.md"}},
      {"design-review",
       "Visually review and refine typography, density, hierarchy, alignment, responsive behavior and readability "
       "in documents, slides and interfaces.",
       {"references/layout.md", "references/reading-layout.md"}},
      {"information-graphics",
       "Design clear native diagrams, comparisons, charts and tables for slides, Word reports, PDFs and workbooks.",
       {}},
      {"pdf",
       "Read, create, export and verify PDF documents with faithful Office layout and actual rendered page "
       "inspection.",
       {}},
      {"imagegen",
       "Generate or edit raster images, illustrations, diagrams, textures, transparent assets and presentation "
       "artwork using Tarvo's native Images API tool.",
       {}},
  };
  SkillRegistry registry;
  // The returned count and the map size are checked apart: a repeated name could raise the count
  // without enlarging the map. With nine distinct rows all found below, a size of nine also rules
  // out a skill missing from the table.
  EXPECT_EQ(builtin_skills(registry), 9u);
  EXPECT_EQ(registry.size(), 9u);
  for (const Row& row : rows) {
    // A fatal assertion, because at() would throw on a missing name; the streamed name tells which
    // row failed.
    ASSERT_TRUE(registry.contains(row.name)) << row.name;
    const SkillRecord& skill = registry.at(row.name);
    EXPECT_EQ(skill.description, row.description) << row.name;
    EXPECT_EQ(list_skill_references(skill), row.references) << row.name;
    EXPECT_TRUE(skill.scripts.empty());
    // Built-in references live in the embedded map, so no file paths may appear in the record.
    EXPECT_TRUE(skill.reference_files.empty());
    // The root is a relative label made from the skill's name.
    EXPECT_EQ(skill.root, std::filesystem::path("bundled") / row.name);
    // Splitting the front matter cuts the text only at the delimiter lines, so the body must come
    // through with its line ends unchanged.
    EXPECT_NE(skill.body.find("\r\n"), std::string::npos) << row.name;
  }
}

TEST(BuiltinSkills, ReferenceIsReadFromTheEmbeddedText) {
  SkillRegistry registry;
  builtin_skills(registry);
  // The key has to be the exact listed path. It is found among the embedded texts, so the lookup
  // returns before it resolves any file.
  auto text = read_skill_file(registry.at("presentations"), "references/design-and-authoring.md");
  // Fatal, since the lines below dereference the result, which holds a value only on success.
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_TRUE(text->starts_with("# Design and authoring"));
  EXPECT_NE(text->find("\r\n"), std::string::npos);
}

}  // namespace
}  // namespace tarvo::skills

#include "skills/builtin_skills.hpp"

#include "common/logging/logging.hpp"
#include "skills/embedded_skill_files.hpp"

#include <algorithm>
#include <initializer_list>
#include <string>

namespace tarvo::skills {
namespace {

struct BuiltinSkill {
  std::string_view name;
  std::initializer_list<std::string_view> references;
};

// In the order of loading.
const BuiltinSkill kBuiltinSkills[] = {
    {"computer-use", {}},
    {"presentations", {"references/design-and-authoring.md"}},
    {"documents", {"references/layout-and-review.md"}},
    {"spreadsheets", {"references/typed-workbooks.md"}},
    {"visual-direction", {"references/typography.md", "references/slide-composition.md"}},
    {"design-review", {"references/layout.md", "references/reading-layout.md"}},
    {"information-graphics", {}},
    {"pdf", {}},
    {"imagegen", {}},
};

std::string_view embedded_text(std::string_view skill, std::string_view file) {
  const std::string path = std::string(skill) + "/" + std::string(file);
  const auto& files = embedded_skill_files();
  const auto found = std::ranges::find(files, path, &EmbeddedSkillFile::path);
  // The table is generated from the same folder as kBuiltinSkills names;
  // a missing entry is a build fault.
  if (found == files.end()) std::abort();
  return found->text;
}

}  // namespace

std::vector<EmbeddedSkillFile> with_crlf(std::vector<EmbeddedSkillFile> files) {
  for (EmbeddedSkillFile& file : files) {
    std::string text;
    text.reserve(file.text.size() + file.text.size() / 16);
    for (const char c : file.text) {
      if (c == '\n') text += '\r';
      text += c;
    }
    file.text = std::move(text);
  }
  return files;
}

std::size_t builtin_skills(SkillRegistry& registry) {
  std::size_t count = 0;
  for (const BuiltinSkill& skill : kBuiltinSkills) {
    auto record = parse_skill_text(std::filesystem::path("bundled") / skill.name,
                                   embedded_text(skill.name, "SKILL.md"), false);
    if (!record) {
      common::logger(kRegistryLogTarget)
          ->warn("failed to load bundled skill `{}`: {}", skill.name, record.error().message());
      continue;
    }
    for (std::string_view reference : skill.references) {
      record->references.emplace(reference, embedded_text(skill.name, reference));
    }
    registry.insert_or_assign(std::string(skill.name), std::move(*record));
    ++count;
  }
  return count;
}

}  // namespace tarvo::skills

#include "desktop/operations/skills_registry.hpp"

#include "assistant/chat/executors/skill_executors.hpp"
#include "common/text/unicode.hpp"
#include "skills/skill_install.hpp"

namespace tarvo::desktop {
namespace {

SkillSummary summary_of(const skills::SkillRecord& skill) {
  return {.name = skill.name,
          .description = skill.description,
          .root = common::lossy_utf8(skill.root.string()),
          .has_scripts = !skill.scripts.empty(),
          .script_count = skill.scripts.size()};
}

}  // namespace

tl::expected<std::vector<SkillSummary>, std::string> skills_for_turn(store::Store& reader) {
  auto registry = assistant::skills_for_turn(reader.connection);
  if (!registry) return tl::unexpected(std::move(registry).error());
  std::vector<SkillSummary> skills;
  skills.reserve(registry->size());
  for (const auto& [name, skill] : *registry) skills.push_back(summary_of(skill));
  return skills;
}

tl::expected<SkillSummary, std::string> install_skill_folder(const std::filesystem::path& source, bool overwrite) {
  auto installed = skills::install_skill_folder(source, overwrite);
  if (!installed) return tl::unexpected(installed.error().message());
  return summary_of(installed->skill);
}

tl::expected<bool, std::string> uninstall_skill_folder(std::string_view name) {
  auto removed = skills::uninstall_skill(name);
  if (!removed) return tl::unexpected(removed.error().message());
  return *removed;
}

}  // namespace tarvo::desktop

#include "desktop/commands/skills/skill_commands.hpp"

#include "desktop/commands/skills/skill_args.hpp"
#include "desktop/operations/skills_registry.hpp"
#include "desktop/state/app_state.hpp"

#include <algorithm>
#include <utility>

namespace tarvo::desktop {

std::vector<SkillSummary> sorted_skill_summaries(std::vector<SkillSummary> skills) {
  std::ranges::stable_sort(skills, {}, &SkillSummary::name);
  return skills;
}

CommandResult list_skills(const SharedStore& reader) {
  auto connection = reader.lock();
  if (!connection) return tl::unexpected(connection.error().message());
  auto skills = skills_for_turn(**connection);
  if (!skills) return tl::unexpected(std::move(skills).error());
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const SkillSummary& skill : sorted_skill_summaries(std::move(*skills))) {
    list.push_back(serialize_skill_record(skill));
  }
  return ordered_result(list);
}

CommandResult uninstall_skill(std::string_view name) {
  auto removed = uninstall_skill_folder(name);
  if (!removed) return tl::unexpected(std::move(removed).error());
  return *removed;
}

void register_skill_commands(CommandBodies& bodies) {
  bodies.add<NoArgs>("list_skills", [](CommandContext& context) -> CommandResult {
    SharedStore reader = context.state.ui_readers->ui_reader();
    return run_blocking([reader = std::move(reader)] { return list_skills(reader); });
  });
  // Quick file work: done in the command's own task.
  bodies.add<InstallSkillArgs>("install_skill_cmd", [](CommandContext&, const InstallSkillArgs& args) -> CommandResult {
    auto installed = install_skill_folder(args.source, args.overwrite.value_or(false));
    if (!installed) return tl::unexpected(std::move(installed).error());
    return ordered_result(serialize_skill_record(*installed));
  });
  bodies.add<UninstallSkillArgs>("uninstall_skill_cmd",
                                 [](CommandContext&, const UninstallSkillArgs& args) -> CommandResult {
                                   return uninstall_skill(args.name);
                                 });
}

}  // namespace tarvo::desktop

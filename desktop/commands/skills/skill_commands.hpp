#pragma once

// The skill commands of the settings screen: `list_skills`,
// `install_skill_cmd` and `uninstall_skill_cmd`.

#include "desktop/commands/command.hpp"
#include "desktop/commands/records.hpp"
#include "desktop/store/shared_store.hpp"

#include <string_view>
#include <vector>

namespace tarvo::desktop {

// By name, byte by byte (capitals before small letters, a prefix first);
// skills of the same name keep their order.
std::vector<SkillSummary> sorted_skill_summaries(std::vector<SkillSummary> skills);

// The skills a turn would be offered, read through `reader`, sorted by name.
CommandResult list_skills(const SharedStore& reader);

// True when the skill's folder was removed, false when there was none or the
// name is no skill name (empty, "." or "..", or holding a separator).
CommandResult uninstall_skill(std::string_view name);

void register_skill_commands(CommandBodies& bodies);

}  // namespace tarvo::desktop

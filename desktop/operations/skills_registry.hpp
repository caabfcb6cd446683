#pragma once

// The skills registry as the skill commands reach it: the skills a turn
// would be offered, installing a folder the user picked, and removing an
// installed skill, each answered as the settings screen shows it.

#include "desktop/commands/records.hpp"
#include "store/connection.hpp"

#include <tl/expected.hpp>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::desktop {

// The skills a chat turn is offered: the built-in ones and those in the
// skill folders of the authorised roots and of the user.
tl::expected<std::vector<SkillSummary>, std::string> skills_for_turn(store::Store& reader);
// Copies the skill folder `source` into the user's skills folder under the
// skill's own name; an existing copy is replaced only with `overwrite`.
tl::expected<SkillSummary, std::string> install_skill_folder(const std::filesystem::path& source, bool overwrite);
// Removes the user's skill folder `name`; false when there is none.
tl::expected<bool, std::string> uninstall_skill_folder(std::string_view name);

}  // namespace tarvo::desktop

#pragma once

// Where skills are looked for: the program's resource `Skills` folder, the
// user's `.agents/skills` and `.tarvo/skills`, each authorised workspace
// root's `.tarvo/skills`, and the folders of `TARVO_SKILLS_DIR`, in that
// order (a later root wins a name collision). The list is built afresh on
// every call from the environment of that moment.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::skills {

inline constexpr std::string_view kSkillsDirVariable = "TARVO_SKILLS_DIR";

// Registers the resource folder once, when it exists as a folder; later
// calls and a missing folder change nothing.
void register_resource_skills_dir(const std::filesystem::path& folder);
std::optional<std::filesystem::path> registered_resource_skills_dir();

// The user's profile folder: $HOME when set.
std::optional<std::filesystem::path> profile_folder();

// The entries of TARVO_SKILLS_DIR, split at ':' (an entry may be enclosed
// in double quotes), empty ones left out, a leading "~" component replaced
// by the profile folder when there is one. Empty when unset.
std::vector<std::filesystem::path> skills_dir_entries();

// Each folder joined with ".tarvo/skills".
std::vector<std::filesystem::path> workspace_skill_roots(const std::vector<std::filesystem::path>& folders);

// The ordered root list, each root canonical when it resolves, with only the
// last of equal roots kept.
std::vector<std::filesystem::path> skill_search_roots(const std::vector<std::filesystem::path>& folders);

}  // namespace tarvo::skills

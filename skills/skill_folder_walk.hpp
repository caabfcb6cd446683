#pragma once

// The one walk of a skill folder that a load makes: its scripts (everything
// under `scripts`, any depth), its Markdown references (depth 1 to 5,
// version-control and package folders pruned, inside the folder only) and
// whether it has an `agents` folder. Links are never followed; a reference
// that is a link is resolved and kept only when it leads inside the folder.

#include "skills/skill_record.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::skills {

struct SkillFolderContents {
  std::vector<SkillScript> scripts;  // sorted by path
  std::map<std::string, std::filesystem::path> references;
  bool has_agents = false;
};

// `canonical_root` is the canonical form of `root`, none when it has none
// (then no reference is kept). Only entries that are links are resolved
// when `root` is itself canonical.
SkillFolderContents walk_skill_folder(const std::filesystem::path& root,
                                      const std::optional<std::filesystem::path>& canonical_root,
                                      bool collect_scripts);

}  // namespace tarvo::skills

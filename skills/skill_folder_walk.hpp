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

// An entry below the folder, with its depth (the folder's own entries are
// depth 1).
struct FolderPlace {
  std::filesystem::path path;
  int depth = 0;
};

// What the walk saw beyond the skill itself, within the reference walk's
// reach (depth 1 to 5, pruned folders left out), so that a scan of the
// roots need not list the same folders again.
struct FolderTour {
  std::vector<FolderPlace> skill_files;     // SKILL.md below the folder (links judged by their targets)
  std::vector<FolderPlace> linked_folders;  // links to folders, not entered
};

struct SkillFolderContents {
  std::vector<SkillScript> scripts;  // sorted by path
  std::map<std::string, std::filesystem::path> references;
  bool has_agents = false;
  FolderTour tour;
};

// `canonical_root` is the canonical form of `root`, none when it has none
// (then no reference is kept). Only entries that are links are resolved
// when `root` is itself canonical.
SkillFolderContents walk_skill_folder(const std::filesystem::path& root,
                                      const std::optional<std::filesystem::path>& canonical_root);

}  // namespace tarvo::skills

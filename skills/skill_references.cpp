/*
 * Lists a skill's reference paths and reads one of them, taking embedded text first and otherwise
 * a file that must still resolve to a place inside the skill's root.
 */
#include "skills/skill_references.hpp"

#include "platform/files/paths.hpp"
#include "skills/bounded_text.hpp"

#include <algorithm>
#include <system_error>

namespace tarvo::skills {

std::vector<std::string> list_skill_references(const SkillRecord& skill) {
  std::vector<std::string> paths;
  for (const auto& [path, text] : skill.references) paths.push_back(path);
  for (const auto& [path, file] : skill.reference_files) paths.push_back(path);
  std::ranges::sort(paths);
  // std::unique drops only neighbouring duplicates, so the sort has to come first. A path found in
  // both maps is listed once.
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  return paths;
}

tl::expected<std::string, SkillError> read_skill_file(const SkillRecord& skill, std::string_view reference) {
  const std::string key(reference);
  // Embedded text wins over a file of the same path and needs no disk access.
  if (auto embedded = skill.references.find(key); embedded != skill.references.end()) return embedded->second;
  const auto file = skill.reference_files.find(key);
  if (file == skill.reference_files.end()) return tl::unexpected(SkillError::invalid_metadata(kReferenceNotFound));
  std::error_code error;
  // The stored path was resolved when the skill was loaded, and a link may have changed since.
  // Both paths are resolved now, because a containment test on unresolved paths could be fooled by
  // a link.
  const std::filesystem::path canonical = std::filesystem::canonical(file->second, error);
  if (error) return tl::unexpected(SkillError::io(error.message()));
  const std::filesystem::path root = std::filesystem::canonical(skill.root, error);
  if (error) return tl::unexpected(SkillError::io(error.message()));
  if (!platform::path_is_within(canonical, root)) {
    return tl::unexpected(SkillError::invalid_metadata(kReferenceEscapes));
  }
  return read_bounded_text(canonical, kReferenceLimit, kReferenceTooLarge);
}

}  // namespace tarvo::skills

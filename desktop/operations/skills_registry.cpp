/*
 * Turns the skills library's records into the summaries the settings screen shows, and wraps
 * installing and removing. Listing and installing both resolve the known skill folders first and
 * then describe a skill by where its root lies in relation to them. Errors of the library leave
 * here as plain text.
 */
#include "desktop/operations/skills_registry.hpp"

#include "assistant/chat/executors/skill_executors.hpp"
#include "common/text/unicode.hpp"
#include "documents/files/authorized_roots.hpp"
#include "skills/skill_install.hpp"
#include "skills/skill_roots.hpp"

#include <algorithm>

namespace tarvo::desktop {
namespace {

namespace fs = std::filesystem;

// The folders a skill's source is told by, canonical where they resolve so
// that they compare with the registry's canonical skill roots.
struct SkillPlaces {
  // Workspace folders come as a list, one or more for the authorised roots; the other two places
  // stay empty when the library cannot name them, and the tests against them then fail.
  std::vector<fs::path> workspace_roots;
  std::optional<fs::path> install_dir;
  std::optional<fs::path> resource_dir;
};

// weakly_canonical also accepts a path whose last parts do not exist yet; if it fails, the path is
// only tidied as text, without following links.
fs::path resolved(const fs::path& path) {
  std::error_code error;
  fs::path canonical = fs::weakly_canonical(path, error);
  return error ? path.lexically_normal() : canonical;
}

// Compares text alone, so both paths must be resolved beforehand. For folder "/a/skills",
// "/a/skills/x" gives "x" and is inside, "/a/other" gives "../other" and is not. The folder itself
// gives "." and counts as inside; a relative path against an absolute one gives an empty result
// and does not.
bool is_within(const fs::path& path, const fs::path& folder) {
  const fs::path relative = path.lexically_relative(folder);
  return !relative.empty() && *relative.begin() != "..";
}

SkillPlaces skill_places(const std::vector<std::string>& authorised_roots) {
  SkillPlaces places;
  std::vector<fs::path> folders(authorised_roots.begin(), authorised_roots.end());
  for (const fs::path& root : skills::workspace_skill_roots(folders)) places.workspace_roots.push_back(resolved(root));
  if (auto install = skills::skills_install_dir()) places.install_dir = resolved(*install);
  if (auto resources = skills::registered_resource_skills_dir()) places.resource_dir = resolved(*resources);
  return places;
}

// Compiled-in skills have a relative root ("bundled/<name>"); those of the
// program's own Skills folder ship with it too.
std::string_view source_of(const fs::path& root, const SkillPlaces& places) {
  // Tested before the workspace folders, so a skill of the program stays "builtin" even if a
  // workspace folder contains it. What matches neither falls to "user".
  if (root.is_relative() || (places.resource_dir && is_within(root, *places.resource_dir))) return "builtin";
  const bool in_workspace = std::ranges::any_of(places.workspace_roots,
                                                [&](const fs::path& folder) { return is_within(root, folder); });
  return in_workspace ? "workspace" : "user";
}

// "ready" means that bin/python exists in the environment folder named after the skill; it is not
// run. An unknown profile folder or a file system error gives "not_prepared".
std::string_view python_env_of(const skills::SkillRecord& skill) {
  const bool has_python = std::ranges::any_of(
      skill.scripts, [](const skills::SkillScript& script) { return script.kind == skills::ScriptKind::Python; });
  if (!has_python) return "not_needed";
  const auto home = skills::profile_folder();
  std::error_code error;
  const bool ready = home && fs::exists(*home / ".tarvo" / "skill-envs" / skill.name / "bin" / "python", error);
  return ready ? "ready" : "not_prepared";
}

// Removable asks for more than lying somewhere below the install folder: the skill's root must be
// a direct child of it. Compiled-in skills, with their relative roots, are never removable.
SkillSummary summary_of(const skills::SkillRecord& skill, const SkillPlaces& places) {
  return {.name = skill.name,
          .description = skill.description,
          .root = common::lossy_utf8(skill.root.string()),
          .has_scripts = !skill.scripts.empty(),
          .script_count = skill.scripts.size(),
          .source = std::string(source_of(skill.root, places)),
          .removable = places.install_dir && !skill.root.is_relative() && skill.root.parent_path() == *places.install_dir,
          .python_env = std::string(python_env_of(skill))};
}

}  // namespace

// Both the authorised roots and the registry are read through the caller's connection, and a
// failure of either ends the call without a partial list. The summaries keep the registry's order.
tl::expected<std::vector<SkillSummary>, std::string> skills_for_turn(store::Store& reader) {
  auto roots = documents::load_authorized_roots(reader.connection);
  if (!roots) return tl::unexpected(std::move(roots).error());
  auto registry = assistant::skills_for_turn(reader.connection);
  if (!registry) return tl::unexpected(std::move(registry).error());
  const SkillPlaces places = skill_places(*roots);
  std::vector<SkillSummary> skills;
  skills.reserve(registry->size());
  for (const auto& [name, skill] : *registry) skills.push_back(summary_of(skill, places));
  return skills;
}

tl::expected<SkillSummary, std::string> install_skill_folder(const std::filesystem::path& source, bool overwrite) {
  auto installed = skills::install_skill_folder(source, overwrite);
  if (!installed) return tl::unexpected(installed.error().message());
  // No store is at hand here, so the places are resolved from an empty list of authorised roots.
  return summary_of(installed->skill, skill_places({}));
}

// Keeps "nothing to remove", which is false, apart from a removal that failed, which is an error
// text.
tl::expected<bool, std::string> uninstall_skill_folder(std::string_view name) {
  auto removed = skills::uninstall_skill(name);
  if (!removed) return tl::unexpected(removed.error().message());
  return *removed;
}

}  // namespace tarvo::desktop

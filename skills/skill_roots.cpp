/*
 * Builds the ordered list of folders to scan for skills from a folder registered at run time, the
 * profile folder, the workspace folders and an environment variable. Later entries have priority,
 * so the steps that collect, resolve and deduplicate all keep that order. The registered folder is
 * the only state held here, and a mutex guards it; the rest is read again on each call.
 */
#include "skills/skill_roots.hpp"

#include "common/config_env.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <system_error>

namespace tarvo::skills {
namespace {

namespace fs = std::filesystem;

std::mutex resource_mutex;
std::optional<fs::path> resource_folder;

// Quotes are dropped and protect the colons between them: a:"b:c":d gives a, b:c and d. An empty
// list gives one empty entry, which the caller filters out.
std::vector<std::string> split_path_list(std::string_view list) {
  std::vector<std::string> entries;
  std::string current;
  bool quoted = false;
  for (const char c : list) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ':' && !quoted) {
      entries.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it is cleared before it is reused.
      current.clear();
    } else {
      current += c;
    }
  }
  entries.push_back(std::move(current));
  return entries;
}

fs::path expand_profile(const fs::path& entry, const std::optional<fs::path>& profile) {
  auto first = entry.begin();
  // Only a first component that is exactly "~" is replaced: with the profile /home/u, "~/x"
  // becomes /home/u/x, while "~bob/x" stays as it is.
  if (!profile || first == entry.end() || first->native() != "~") return entry;
  fs::path expanded = *profile;
  for (auto part = std::next(first); part != entry.end(); ++part) {
    // A trailing slash shows up as an empty last component; appending it would leave a trailing
    // separator on the result.
    if (!part->empty()) expanded /= *part;
  }
  return expanded;
}

}  // namespace

void register_resource_skills_dir(const fs::path& folder) {
  std::error_code error;
  if (!fs::is_directory(folder, error)) return;
  std::lock_guard lock(resource_mutex);
  // The first folder that exists wins, and later calls leave it in place.
  if (!resource_folder) resource_folder = folder;
}

// Returns a copy made under the lock, so the caller can use it without holding the mutex.
std::optional<fs::path> registered_resource_skills_dir() {
  std::lock_guard lock(resource_mutex);
  return resource_folder;
}

std::optional<fs::path> profile_folder() {
  // The profile is read where the installer reads it: HOME alone, so that a
  // user without one gets the "not set" text rather than a guess.
  const char* home = std::getenv("HOME");
  if (home == nullptr) return std::nullopt;
  return fs::path(home);
}

std::vector<fs::path> skills_dir_entries() {
  std::vector<fs::path> entries;
  const std::optional<std::string> value = common::ConfigEnv::instance().get(kSkillsDirVariable);
  if (!value) return entries;
  const std::optional<fs::path> profile = profile_folder();
  for (const std::string& entry : split_path_list(*value)) {
    if (!entry.empty()) entries.push_back(expand_profile(entry, profile));
  }
  return entries;
}

std::vector<fs::path> workspace_skill_roots(const std::vector<fs::path>& folders) {
  std::vector<fs::path> roots;
  roots.reserve(folders.size());
  for (const fs::path& folder : folders) roots.push_back(folder / ".tarvo" / "skills");
  return roots;
}

std::vector<fs::path> skill_search_roots(const std::vector<fs::path>& folders) {
  std::vector<fs::path> roots;
  if (auto resources = registered_resource_skills_dir()) roots.push_back(*resources);
  if (auto profile = profile_folder()) {
    roots.push_back(*profile / ".agents" / "skills");
    roots.push_back(*profile / ".tarvo" / "skills");
  }
  for (fs::path& root : workspace_skill_roots(folders)) roots.push_back(std::move(root));
  for (fs::path& root : skills_dir_entries()) roots.push_back(std::move(root));
  // Roots are resolved before they are compared, so a link and its target count as equal. A root
  // that does not resolve stays in the list as written.
  for (fs::path& root : roots) {
    std::error_code error;
    fs::path canonical = fs::canonical(root, error);
    if (!error) root = std::move(canonical);
  }
  // The last of equal roots stays, so the list ends with the roots that win.
  std::vector<fs::path> kept;
  // Going backwards keeps the last of equal roots: A, B, A is collected as A, B and reversed to B,
  // A, so A still comes after B.
  for (auto root = roots.rbegin(); root != roots.rend(); ++root) {
    if (std::find(kept.begin(), kept.end(), *root) == kept.end()) kept.push_back(*root);
  }
  std::reverse(kept.begin(), kept.end());
  return kept;
}

}  // namespace tarvo::skills

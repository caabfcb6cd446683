/*
 * Fills a map of skills from the built-in set and from folders on disk, and looks them up by name
 * or alias. Each root gets its own scan, which walks folders to a fixed depth and loads each one
 * that holds a SKILL.md. Once a skill loads, the tour of its own folder walk replaces further
 * listing below it. Records are assigned by name, so the order of the roots decides which one
 * remains. Unreadable folders and broken skills are logged and do not stop the scan.
 */
#include "skills/skill_registry.hpp"

#include "common/logging/logging.hpp"
#include "common/text/ascii.hpp"
#include "common/text/unicode.hpp"
#include "skills/builtin_skills.hpp"
#include "skills/skill_folder_walk.hpp"
#include "skills/skill_roots.hpp"

#include <set>
#include <system_error>

namespace tarvo::skills {
namespace {

namespace fs = std::filesystem;

// The root has depth 0 and its entries depth 1. A SKILL.md at depth 5 is still found, but a folder
// at depth 5 is not entered.
constexpr int kScanDepth = 5;

// With `ascii_case_ignored` unset, the alias must match byte for byte.
struct Alias {
  std::string_view alias;
  bool ascii_case_ignored;
  std::string_view canonical;
};

constexpr Alias kAliases[] = {
    {"impeccable", true, "design-review"},
    {"dravix-design", true, "visual-direction"},
    {"dravix design", true, "visual-direction"},
    {"\xE5\xBE\xB7\xE7\xBB\xB4\xE8\xAE\xBE\xE8\xAE\xA1", false, "visual-direction"},
};

// One root's walk: the folders of its skills, each loaded once.
class RootScan {
 public:
  RootScan(SkillRegistry& registry, std::size_t& count) : registry_(registry), count_(count) {}

  void run(const fs::path& root) {
    std::error_code error;
    const fs::file_status status = fs::status(root, error);
    if (error) {
      common::logger(kRegistryLogTarget)->debug("skills dir does not exist, skipping: {}", root.string());
      return;
    }
    // The status follows links, so a root that is itself a link to a folder is scanned.
    if (is_pruned_entry_name(root.filename().string()) || !fs::is_directory(status)) return;
    fs::path canonical = fs::canonical(root, error);
    if (error) return;
    // Only a root given in canonical form lets the paths below it count as canonical without
    // resolving each one.
    walk(root, canonical == root ? std::optional<fs::path>(canonical) : std::nullopt, 1);
  }

 private:
  // `canonical_dir` is known while no link has been passed since the root;
  // `depth` is that of the folder's entries.
  void walk(const fs::path& dir, const std::optional<fs::path>& canonical_dir, int depth) {
    std::error_code error;
    fs::directory_iterator listing(dir, error);
    if (error) {
      common::logger(kRegistryLogTarget)->debug("skip unreadable skill entry: {}", error.message());
      return;
    }
    std::vector<fs::directory_entry> entries;
    bool skill_here = false;
    for (; listing != fs::directory_iterator(); listing.increment(error)) {
      if (error) {
        common::logger(kRegistryLogTarget)->debug("skip unreadable skill entry: {}", error.message());
        break;
      }
      std::error_code type_error;
      // is_regular_file follows links, so a linked SKILL.md counts. The separate error code keeps
      // a failed type query from looking like a failed listing.
      if (listing->path().filename() == "SKILL.md" && listing->is_regular_file(type_error) && !type_error) {
        skill_here = true;
      }
      // Entries are gathered before any is entered, because SKILL.md may come last in the listing
      // and its load decides whether they are entered at all.
      entries.push_back(*listing);
    }
    if (skill_here) {
      fs::path folder = canonical_dir ? *canonical_dir : fs::canonical(dir, error);
      FolderTour tour;
      // The skill's own load has walked what lies below it: its tour
      // replaces listing those folders again.
      if (!error && load(folder, &tour)) {
        follow_tour(tour, canonical_dir.has_value(), depth);
        return;
      }
    }
    // Reached when no skill was loaded here, so a broken SKILL.md does not hide the skills in its
    // subfolders.
    for (const fs::directory_entry& entry : entries) descend(entry, canonical_dir, depth);
  }

  void descend(const fs::directory_entry& entry, const std::optional<fs::path>& canonical_dir, int depth) {
    const fs::path& path = entry.path();
    // The depth limit is also what ends a cycle of links, since links to folders are followed.
    if (depth >= kScanDepth || is_pruned_entry_name(path.filename().string())) return;
    std::error_code error;
    if (!entry.is_directory(error) || error) return;
    const bool link = entry.is_symlink(error);
    if (error) return;
    std::optional<fs::path> next;
    // A real entry of a canonical folder has a canonical path itself. Past a link this no longer
    // holds, and folders are resolved one by one.
    if (canonical_dir && !link) next = path;
    walk(path, next, depth + 1);
  }

  // The skills and links a loaded skill's walk saw below its folder, whose
  // entries are at `depth`.
  void follow_tour(const FolderTour& tour, bool canonical, int depth) {
    for (const FolderPlace& skill_file : tour.skill_files) {
      // Tour depths count from the skill's folder. With its entries at depth 3, a SKILL.md at tour
      // depth 3 lies at 3 - 1 + 3 = 5 and is loaded; one at tour depth 4 is skipped.
      if (depth - 1 + skill_file.depth > kScanDepth) continue;
      std::error_code error;
      const fs::path folder = skill_file.path.parent_path();
      // `error` is passed by reference, so load reads what fs::canonical wrote, whichever argument
      // is evaluated first.
      load(canonical ? folder : fs::canonical(folder, error), nullptr, error);
    }
    for (const FolderPlace& link : tour.linked_folders) {
      const int entry_depth = depth - 1 + link.depth;
      if (entry_depth < kScanDepth) walk(link.path, std::nullopt, entry_depth + 1);
    }
  }

  // Whether a skill was loaded from `folder` (a folder already handled in
  // this root's scan is not loaded again).
  bool load(const fs::path& folder, FolderTour* tour, const std::error_code& resolve_error = {}) {
    // The error is tested first, so a failed resolution does not put its empty path into the set.
    // Folders that fail to load stay in it and are warned about once per root.
    if (resolve_error || !handled_.insert(folder).second) return false;
    auto loaded = load_canonical_skill_folder(folder, tour);
    if (!loaded) {
      common::logger(kRegistryLogTarget)
          ->warn("failed to load skill at {}: {}", folder.string(), loaded.error().message());
      return false;
    }
    // A skill named by an alias is left out when its canonical name is taken, because find_skill
    // would return the canonical one anyway. It still counts as loaded for the walk, but not in
    // `count_`.
    if (canonical_skill_name(loaded->name) != loaded->name &&
        registry_.contains(canonical_skill_name(loaded->name))) {
      return true;
    }
    common::logger(kRegistryLogTarget)->debug("loaded skill `{}` from {}", loaded->name, loaded->root.string());
    std::string key = loaded->name;
    registry_.insert_or_assign(std::move(key), std::move(*loaded));
    ++count_;
    return true;
  }

  SkillRegistry& registry_;
  std::size_t& count_;
  // Holds resolved folders for one root only, so a later root may load the same folder again and
  // replace the record.
  std::set<fs::path> handled_;
};

}  // namespace

std::size_t scan_skill_dirs(SkillRegistry& registry, const std::vector<fs::path>& roots) {
  std::size_t count = 0;
  for (const fs::path& root : roots) RootScan(registry, count).run(root);
  return count;
}

std::string canonical_skill_name(std::string_view name) {
  const std::string_view trimmed = common::trim_white_space_view(name);
  for (const Alias& alias : kAliases) {
    const bool match = alias.ascii_case_ignored ? common::ascii_iequals(trimmed, alias.alias) : trimmed == alias.alias;
    if (match) return std::string(alias.canonical);
  }
  // Without an alias match the name comes back as given, surrounding blanks included.
  return std::string(name);
}

// The pointer refers into the registry, so it must not outlive the map or the entry.
const SkillRecord* find_skill(const SkillRegistry& registry, std::string_view name) {
  if (auto found = registry.find(canonical_skill_name(name)); found != registry.end()) return &found->second;
  // Finds a skill stored under an alias name, which happens when the canonical name was absent at
  // its load.
  if (auto found = registry.find(std::string(name)); found != registry.end()) return &found->second;
  return nullptr;
}

SkillRegistry assemble_registry(const std::vector<fs::path>& folders) {
  SkillRegistry registry;
  // The built-in skills go in first so that a skill on disk with the same name replaces them.
  builtin_skills(registry);
  scan_skill_dirs(registry, skill_search_roots(folders));
  return registry;
}

}  // namespace tarvo::skills

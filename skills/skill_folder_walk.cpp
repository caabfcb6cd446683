/*
 * Collects a skill folder's scripts, references, agents flag and scan notes in one depth-first
 * pass. walk_skill_folder makes a FolderWalk for a single run, in which visit_folder lists a
 * folder and visit_entry judges each entry and recurses into real folders. The depth travels down
 * with two flags, one for scripts and one for references, and a folder is entered while either
 * holds. A linked scripts folder is noted during the pass and walked afterwards.
 */
#include "skills/skill_folder_walk.hpp"

#include "common/text/ascii.hpp"
#include "common/text/unicode.hpp"
#include "platform/files/paths.hpp"

#include <algorithm>
#include <system_error>

namespace tarvo::skills {
namespace {

namespace fs = std::filesystem;

constexpr int kReferenceDepth = 5;
constexpr std::string_view kScriptsFolder = "scripts";

// Names need not be unique: run.py and run.sh both give "run", and a stem that is not UTF-8 gives
// "script".
std::string script_name(const fs::path& path) {
  const std::string stem = path.stem().string();
  if (stem.empty() || !common::is_valid_utf8(stem)) return "script";
  return stem;
}

bool is_folder(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

class FolderWalk {
 public:
  FolderWalk(const fs::path& root, const std::optional<fs::path>& canonical_root)
      : root_(root), canonical_root_(canonical_root), root_is_canonical_(canonical_root && *canonical_root == root) {}

  SkillFolderContents run() {
    visit_folder(root_, 1, false, canonical_root_.has_value());
    // The pass adds scripts only below a real scripts folder, so when that entry is a link the
    // list is still empty and this assignment loses nothing.
    if (scripts_link_) contents_.scripts = scripts_through_link();
    std::ranges::sort(contents_.scripts, {}, &SkillScript::path);
    return std::move(contents_);
  }

 private:
  // `depth` is that of the folder's entries; `in_scripts` holds below the
  // scripts folder, `references` while references may still be found.
  void visit_folder(const fs::path& folder, int depth, bool in_scripts, bool references) {
    std::error_code error;
    fs::directory_iterator entries(folder, fs::directory_options::skip_permission_denied, error);
    // A failed open or increment ends this folder's listing only: entries already gathered stay,
    // and the parent's listing goes on.
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
      visit_entry(*entries, depth, in_scripts, references);
    }
  }

  void visit_entry(const fs::directory_entry& entry, int depth, bool in_scripts, bool references) {
    const fs::path& path = entry.path();
    const std::string name = path.filename().string();
    std::error_code error;
    // The types as the listing gave them: no system call for a plain entry.
    const bool link = entry.is_symlink(error);
    if (error) return;
    const bool folder = !link && entry.is_directory(error) && !error;
    if (depth == 1 && name == "agents") contents_.has_agents = link ? is_folder(path) : folder;
    if (depth == 1 && name == kScriptsFolder && link) scripts_link_ = true;
    const bool referable = references && !is_pruned_entry_name(name);
    if (referable && !folder) add_reference(entry, link);
    if (referable) note_for_scan(entry, depth, link, folder);
    if (in_scripts && !link && !folder && entry.is_regular_file(error) && !error) {
      contents_.scripts.push_back({path, script_name(path), script_kind_of(path.filename())});
    }
    if (!folder) return;
    // Scripts ignore both pruning and the depth limit, while references once switched off stay off
    // further down. A file at references/a/b/c/d.md has depth 5 and is still found; a folder at
    // depth 5 is entered only below scripts.
    const bool child_scripts = in_scripts || (depth == 1 && name == kScriptsFolder);
    const bool child_references = referable && depth < kReferenceDepth;
    if (child_scripts || child_references) visit_folder(path, depth + 1, child_scripts, child_references);
  }

  void add_reference(const fs::directory_entry& entry, bool link) {
    const fs::path& path = entry.path();
    if (path.filename() == "SKILL.md" || common::ascii_lower(path.extension().string()) != ".md") return;
    std::error_code error;
    fs::path canonical;
    if (root_is_canonical_ && !link) {
      // Below a canonical root a plain entry's path is its canonical path.
      if (!entry.is_regular_file(error) || error) return;
      canonical = path;
    } else {
      // canonical_root_ holds a value here, since run() starts with references off when there is
      // none.
      canonical = fs::canonical(path, error);
      if (error || !fs::is_regular_file(canonical, error) || !platform::path_is_within(canonical, *canonical_root_)) {
        return;
      }
    }
    // The key is the entry's own place below the root, such as "docs/a.md", even when the value is
    // a link's target elsewhere in the folder.
    contents_.references[common::lossy_utf8(path.lexically_relative(root_).generic_string())] = std::move(canonical);
  }

  void note_for_scan(const fs::directory_entry& entry, int depth, bool link, bool folder) {
    std::error_code error;
    // Depth 1 is left out because that SKILL.md is the skill being loaded. A link of this name
    // that leads to a folder falls through to the next branch.
    if (depth > 1 && !folder && entry.path().filename() == "SKILL.md" && entry.is_regular_file(error) && !error) {
      contents_.tour.skill_files.push_back({entry.path(), depth});
    } else if (link && is_folder(entry.path())) {
      contents_.tour.linked_folders.push_back({entry.path(), depth});
    }
  }

  // A scripts folder that is a link to a folder is walked from its target.
  std::vector<SkillScript> scripts_through_link() const {
    std::vector<SkillScript> scripts;
    // The iterator opens this link as its start but does not descend into links below it; the
    // paths keep the root's scripts prefix, not the target's.
    const fs::path folder = root_ / kScriptsFolder;
    if (!is_folder(folder)) return scripts;
    std::error_code error;
    fs::recursive_directory_iterator walk(folder, fs::directory_options::skip_permission_denied, error);
    for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
      std::error_code type_error;
      if (walk->is_symlink(type_error) || type_error || !walk->is_regular_file(type_error) || type_error) continue;
      scripts.push_back({walk->path(), script_name(walk->path()), script_kind_of(walk->path().filename())});
    }
    return scripts;
  }

  const fs::path& root_;
  const std::optional<fs::path>& canonical_root_;
  const bool root_is_canonical_;
  bool scripts_link_ = false;
  SkillFolderContents contents_;
};

}  // namespace

SkillFolderContents walk_skill_folder(const fs::path& root, const std::optional<fs::path>& canonical_root) {
  return FolderWalk(root, canonical_root).run();
}

}  // namespace tarvo::skills

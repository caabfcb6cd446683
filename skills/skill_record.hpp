#pragma once

// One skill as the program holds it: the record read from a folder's
// SKILL.md (front matter, body, scripts, reference index) or from a text
// compiled into the program, and the error kinds of reading one.

#include <tl/expected.hpp>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::skills {

inline constexpr std::size_t kSkillFileLimit = 1 << 20;
inline constexpr std::string_view kSkillFileTooLarge = "SKILL.md exceeds 1 MiB";
inline constexpr std::string_view kNameNotASkillName = "name must be a nonempty skill name, not a path";
inline constexpr std::string_view kDescriptionEmpty = "description must not be empty";

enum class ScriptKind { Python, Shell, Node, Other };

std::string_view script_kind_name(ScriptKind kind);
// The kind by the extension of `file_name`, ASCII case ignored.
ScriptKind script_kind_of(const std::filesystem::path& file_name);

struct SkillScript {
  std::filesystem::path path;
  std::string name;
  ScriptKind kind = ScriptKind::Other;
};

struct SkillRecord {
  std::string name;
  std::string description;
  std::string body;
  std::filesystem::path root;
  std::vector<SkillScript> scripts;
  // Built-in skills: reference path -> embedded text.
  std::map<std::string, std::string> references;
  // Skills on disk: reference path ('/' separators) -> canonical file path.
  std::map<std::string, std::filesystem::path> reference_files;
  bool has_agents = false;
};

class SkillError {
 public:
  enum class Kind { Io, InvalidMetadata, Yaml, MissingFrontmatter, MissingField };

  static SkillError io(std::string system_text);
  static SkillError invalid_metadata(std::string_view message);
  static SkillError yaml(std::string reader_text);
  static SkillError missing_frontmatter(const std::filesystem::path& skill_file);
  static SkillError missing_field(std::string_view field, const std::filesystem::path& skill_file);

  Kind kind() const { return kind_; }
  // The text the user or the model reads.
  const std::string& message() const { return message_; }

 private:
  SkillError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  Kind kind_;
  std::string message_;
};

// A folder name of a skill: after trimming, not empty, not "." or "..", and
// no NUL, line break or separator of either kind.
bool is_valid_skill_name(std::string_view name);

// Reads SKILL.md text. `folder_checks` is set for a skill on disk: its
// scripts folder and reference files are then listed.
tl::expected<SkillRecord, SkillError> parse_skill_text(const std::filesystem::path& root, std::string_view text,
                                                       bool folder_checks);

// Reads `folder`/SKILL.md (at most 1 MiB) and parses it with the folder's
// canonical path as root.
tl::expected<SkillRecord, SkillError> load_skill_folder(const std::filesystem::path& folder);
struct FolderTour;
// The same for a folder the caller already holds in canonical form (a scan
// that reached it through no link), so no path is resolved again. When the
// folder was walked, `tour` receives what the walk saw below it.
tl::expected<SkillRecord, SkillError> load_canonical_skill_folder(const std::filesystem::path& canonical_folder,
                                                                  FolderTour* tour = nullptr);

// Whether a walk skips an entry of this name and does not enter it.
bool is_pruned_entry_name(std::string_view name);

}  // namespace tarvo::skills

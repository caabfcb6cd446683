#pragma once

// Installing a skill folder into the user's skills folder (the first entry
// of TARVO_SKILLS_DIR, else ~/.tarvo/skills) and removing one by name. An
// installation is copied beside its destination first and swapped in only
// once it loads, so a failed copy never costs the skill already installed.

#include "skills/skill_record.hpp"

#include <tl/expected.hpp>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace tarvo::skills {

struct InstalledSkill {
  std::filesystem::path path;
  SkillRecord skill;
  bool replaced = false;
};

class SkillInstallError {
 public:
  enum class Kind { SourceMissing, NotADirectory, NoSkillFile, AlreadyInstalled, Overlap, Io, Parse, NoInstallDir };

  static SkillInstallError source_missing(const std::filesystem::path& source);
  static SkillInstallError not_a_directory(const std::filesystem::path& source);
  static SkillInstallError no_skill_file(const std::filesystem::path& source);
  static SkillInstallError already_installed(std::string_view name);
  static SkillInstallError overlap(const std::filesystem::path& source);
  static SkillInstallError io(const std::error_code& error);
  static SkillInstallError parse(const SkillError& error);
  static SkillInstallError no_install_dir();

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }

 private:
  SkillInstallError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  Kind kind_;
  std::string message_;
};

inline constexpr std::string_view kNoInstallDir =
    "cannot resolve installation directory: $HOME / $USERPROFILE not set";
inline constexpr std::string_view kOverlapPrefix = "source and installation folder overlap: ";

tl::expected<std::filesystem::path, SkillInstallError> skills_install_dir();

// The skill a source folder holds, as an installation of it would read it
// (its root the canonical source), or why there is none: the source missing,
// not a folder, without SKILL.md, or its SKILL.md unreadable.
tl::expected<SkillRecord, SkillInstallError> load_skill_source(const std::filesystem::path& source);

tl::expected<InstalledSkill, SkillInstallError> install_skill_folder(const std::filesystem::path& source,
                                                                     bool overwrite);
tl::expected<InstalledSkill, SkillInstallError> install_skill_into(const std::filesystem::path& source,
                                                                   const std::filesystem::path& folder,
                                                                   bool overwrite);

// Copies folders and regular files only: links at any depth, FIFOs, devices
// and sockets are skipped, as are .git, .DS_Store, __pycache__ and
// node_modules.
std::error_code copy_skill_tree(const std::filesystem::path& source, const std::filesystem::path& target);

// True when the installed folder `name` was removed, false when there was
// none or `name` is no skill name.
tl::expected<bool, SkillInstallError> uninstall_skill(std::string_view name);
tl::expected<bool, SkillInstallError> remove_installed_skill(std::string_view name,
                                                             const std::filesystem::path& folder);

}  // namespace tarvo::skills

/*
 * Installs, copies and removes skill folders. An installation loads the source, refuses
 * overlapping paths, copies into a staging folder beside the destination, loads that copy, and
 * then renames it into place. The order matters: until the rename, a failure leaves an existing
 * installation untouched and the staging folder is discarded. The work is done by
 * install_skill_into and remove_installed_skill, which take the folder as an argument;
 * install_skill_folder and uninstall_skill first resolve it through skills_install_dir. Failures
 * come back as SkillInstallError values, or as plain error codes from the file helpers.
 */
#include "skills/skill_install.hpp"

#include "platform/files/paths.hpp"
#include "skills/skill_roots.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>

#include <cerrno>

namespace tarvo::skills {
namespace {

namespace fs = std::filesystem;

// Call this directly after the failed system call, before anything else can change errno.
std::error_code last_error() { return {errno, std::system_category()}; }

bool is_skipped_name(const std::string& name) {
  return name == ".git" || name == ".DS_Store" || name == "__pycache__" || name == "node_modules";
}

// A private folder beside the installation: ".<name>.install-XXXXXX".
tl::expected<fs::path, std::error_code> make_staging_folder(const fs::path& folder, const std::string& name) {
  // mkdtemp writes the chosen suffix over the X's in this buffer, so it must be writable. Being in
  // the same folder as the destination lets the later rename work without crossing file systems.
  std::string pattern = (folder / ("." + name + ".install-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return tl::unexpected(last_error());
  fs::path staging(pattern);
  std::error_code error;
  // mkdtemp makes the folder 0700; the installed skill reads like any folder.
  fs::permissions(staging,
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                      fs::perms::others_exec,
                  error);
  return staging;
}

// Source and destination in canonical form, compared by components; the
// destination may not exist yet.
bool overlaps(const fs::path& canonical_source, const fs::path& destination) {
  auto canonical_destination = platform::canonicalize_via_existing_ancestor(destination);
  if (!canonical_destination) return false;
  // Both directions matter. With source /s and destination /s/demo, staging would lie inside the
  // source and the copy would meet its own output; with source /s/demo/sub, replacing /s/demo
  // would delete the source along with the old installation.
  return platform::path_is_within(*canonical_destination, canonical_source) ||
         platform::path_is_within(canonical_source, *canonical_destination);
}

// Failure is ignored so that cleanup cannot hide the error being reported, or turn a finished swap
// into a failure.
void discard(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

// Puts the loaded copy in place: beside nothing, a plain rename; over an
// older installation, an atomic exchange, after which the old one is
// removed from the staging name.
std::error_code move_into_place(const fs::path& staging, const fs::path& destination, bool replacing) {
  if (!replacing) {
    // RENAME_NOREPLACE makes the kernel refuse if something has appeared at the destination since
    // the caller looked, instead of replacing it.
    if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) != 0) {
      return last_error();
    }
    return {};
  }
  if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, destination.c_str(), RENAME_EXCHANGE) != 0) {
    return last_error();
  }
  discard(staging);
  return {};
}

}  // namespace

SkillInstallError SkillInstallError::source_missing(const fs::path& source) {
  return {Kind::SourceMissing, "source path does not exist: " + source.string()};
}
SkillInstallError SkillInstallError::not_a_directory(const fs::path& source) {
  return {Kind::NotADirectory, "source is not a directory: " + source.string()};
}
SkillInstallError SkillInstallError::no_skill_file(const fs::path& source) {
  return {Kind::NoSkillFile, "source has no SKILL.md: " + source.string()};
}
SkillInstallError SkillInstallError::already_installed(std::string_view name) {
  return {Kind::AlreadyInstalled,
          "destination already has a skill named `" + std::string(name) + "`. Pass overwrite=true to replace it."};
}
SkillInstallError SkillInstallError::overlap(const fs::path& source) {
  return {Kind::Overlap, std::string(kOverlapPrefix) + source.string()};
}
SkillInstallError SkillInstallError::io(const std::error_code& error) { return {Kind::Io, "io: " + error.message()}; }
SkillInstallError SkillInstallError::parse(const SkillError& error) {
  return {Kind::Parse, "could not parse the source's SKILL.md: " + error.message()};
}
SkillInstallError SkillInstallError::no_install_dir() { return {Kind::NoInstallDir, std::string(kNoInstallDir)}; }

tl::expected<fs::path, SkillInstallError> skills_install_dir() {
  const std::vector<fs::path> entries = skills_dir_entries();
  // The first entry wins even if it does not exist yet; install_skill_into creates the folder.
  if (!entries.empty()) return entries.front();
  if (auto profile = profile_folder()) return *profile / ".tarvo" / "skills";
  return tl::unexpected(SkillInstallError::no_install_dir());
}

tl::expected<InstalledSkill, SkillInstallError> install_skill_folder(const fs::path& source, bool overwrite) {
  auto folder = skills_install_dir();
  if (!folder) return tl::unexpected(std::move(folder).error());
  return install_skill_into(source, *folder, overwrite);
}

tl::expected<SkillRecord, SkillInstallError> load_skill_source(const fs::path& source) {
  std::error_code error;
  // status follows links, so a link to a folder is an acceptable source, while a dangling link is
  // reported as missing.
  const fs::file_status status = fs::status(source, error);
  if (error) return tl::unexpected(SkillInstallError::source_missing(source));
  if (!fs::is_directory(status)) return tl::unexpected(SkillInstallError::not_a_directory(source));
  if (!fs::is_regular_file(source / "SKILL.md", error)) return tl::unexpected(SkillInstallError::no_skill_file(source));
  auto loaded = load_skill_folder(source);
  if (!loaded) return tl::unexpected(SkillInstallError::parse(loaded.error()));
  return std::move(*loaded);
}

tl::expected<InstalledSkill, SkillInstallError> install_skill_into(const fs::path& source, const fs::path& folder,
                                                                   bool overwrite) {
  auto loaded = load_skill_source(source);
  if (!loaded) return tl::unexpected(std::move(loaded).error());
  std::error_code error;
  // loaded->root is the canonical source: the path checked is the one copied.
  const fs::path checked_source = loaded->root;
  const fs::path destination = folder / loaded->name;
  // Checked before create_directories, so a refused overlap leaves nothing new on disk.
  if (overlaps(checked_source, destination)) return tl::unexpected(SkillInstallError::overlap(source));

  fs::create_directories(folder, error);
  if (error) return tl::unexpected(SkillInstallError::io(error));
  // symlink_status looks at the entry itself, so even a dangling link counts as existing; with
  // overwrite it is then refused below as not a directory. A missing destination sets error, which
  // leaves replacing false.
  const fs::file_status existing = fs::symlink_status(destination, error);
  const bool replacing = !error && fs::exists(existing);
  if (replacing && !overwrite) return tl::unexpected(SkillInstallError::already_installed(loaded->name));
  if (replacing && !fs::is_directory(existing)) {
    return tl::unexpected(SkillInstallError::io(std::make_error_code(std::errc::not_a_directory)));
  }

  auto staging = make_staging_folder(folder, loaded->name);
  if (!staging) return tl::unexpected(SkillInstallError::io(staging.error()));
  if (std::error_code copied = copy_skill_tree(checked_source, *staging)) {
    discard(*staging);
    return tl::unexpected(SkillInstallError::io(copied));
  }
  // The copy can differ from the source, so it is loaded before it goes live: a SKILL.md that is a
  // link passes the source check but is not copied.
  if (auto copy = load_skill_folder(*staging); !copy) {
    discard(*staging);
    return tl::unexpected(SkillInstallError::parse(copy.error()));
  }
  if (std::error_code moved = move_into_place(*staging, destination, replacing)) {
    discard(*staging);
    return tl::unexpected(SkillInstallError::io(moved));
  }
  // Loaded again because the staging path is gone or holds nothing of use after the swap; the
  // returned record has to describe the destination.
  auto installed = load_skill_folder(destination);
  if (!installed) return tl::unexpected(SkillInstallError::parse(installed.error()));
  return InstalledSkill{destination, std::move(*installed), replacing};
}

// Recursive, stopping at the first error and leaving what was already copied for the caller to
// discard. Files already in the target are overwritten, and others there are kept.
std::error_code copy_skill_tree(const fs::path& source, const fs::path& target) {
  std::error_code error;
  fs::create_directories(target, error);
  if (error) return error;
  fs::directory_iterator entries(source, error);
  if (error) return error;
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    if (error) return error;
    const fs::path& from = entries->path();
    const std::string name = from.filename().string();
    if (is_skipped_name(name)) continue;
    // The entry's own type is read, so a link is neither folder nor regular file and drops out
    // below; following it could copy content from outside the source or loop.
    const fs::file_status status = entries->symlink_status(error);
    if (error) return error;
    const fs::path to = target / from.filename();
    if (fs::is_directory(status)) {
      if (std::error_code nested = copy_skill_tree(from, to)) return nested;
    } else if (fs::is_regular_file(status)) {
      fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
      if (error) return error;
    }
  }
  // A failed increment turns the iterator into the end iterator, so the loop exits before its own
  // check and this return carries the error.
  return error;
}

tl::expected<bool, SkillInstallError> uninstall_skill(std::string_view name) {
  auto folder = skills_install_dir();
  if (!folder) return tl::unexpected(std::move(folder).error());
  return remove_installed_skill(name, *folder);
}

tl::expected<bool, SkillInstallError> remove_installed_skill(std::string_view name, const fs::path& folder) {
  // The name is tested before the join because an absolute right-hand side replaces the left:
  // folder / "/x" is "/x", and remove_all deletes whatever path results.
  if (!is_valid_skill_name(name)) return false;
  const fs::path target = folder / std::string(name);
  std::error_code error;
  // A link under this name is found even when dangling, and remove_all deletes the link itself,
  // not its target.
  if (!fs::exists(fs::symlink_status(target, error)) || error) return false;
  fs::remove_all(target, error);
  if (error) return tl::unexpected(SkillInstallError::io(error));
  return true;
}

}  // namespace tarvo::skills

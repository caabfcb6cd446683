#pragma once

// The folders a command may write, for one working folder: the canonical
// writable roots, and below each the sub-paths that stay unwritable, the
// non-write entries inside the root and the metadata folders a command must
// never rewrite (".git" or the folder a ".git" file points to, ".agents",
// ".tarvo", ".parvi", ".aws").

#include "protocol/resolution.hpp"

#include <array>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace tarvo::protocol {

inline constexpr std::array<std::string_view, 5> kProtectedMetadataNames = {".git", ".agents", ".tarvo", ".parvi", ".aws"};

struct WritableFolder {
  std::filesystem::path root;
  std::vector<std::filesystem::path> non_writable_subpaths;
  bool operator==(const WritableFolder&) const = default;
};

// The protected metadata folders below a policy's write entries: the
// entries are resolved and the folders made once, for many paths.
class ProtectedMetadata {
 public:
  ProtectedMetadata(const FileSystemPolicy& policy, const ResolutionContext& context);
  // The protected name whose folder, below some write entry, holds `path`;
  // nothing when none does or a write entry inside that folder opens it.
  std::optional<std::string_view> name_for(const platform::PathUri& path) const;

 private:
  struct Folder {
    platform::SplitPathUri uri;
    std::string_view name;
  };
  bool unrestricted_;
  std::vector<Folder> folders_;  // entry by entry, in the order of the names
  std::vector<platform::SplitPathUri> write_entries_;
  platform::PathUriBases folder_bases_;
  platform::PathUriBases write_bases_;
};

// The protected sub-paths of `root` that exist; ".parvi" is listed for the
// working folder even when missing. A ".git" file that is not a readable
// gitdir pointer costs only its target and is logged.
std::vector<std::filesystem::path> existing_protected_subpaths(const std::filesystem::path& root, bool is_working_folder);

// Empty when the policy writes everywhere or grants no write here.
std::vector<WritableFolder> resolve_permission_entry_paths(const FileSystemPolicy& policy, std::string_view cwd);

}  // namespace tarvo::protocol

#pragma once

// Access-control lists of the sandbox's folders. A folder's list is a set
// of allow and deny entries for identifiers ("S-1-22-1-<uid>",
// "S-1-22-2-<gid>", or a well-known one), inherited by what the folder holds.
// Unelevated the list is kept in the model file only; as root it is put on
// the folder as its POSIX access and default ACLs, and the whole list (so it
// can be read back as it was meant) in the root-only extended attribute
// trusted.tarvo_shell.dacl: a user or group identifier becomes a named entry (an allow
// with read, write or execute rights, a deny with none), the owner keeps
// rwx, the owning group and others get nothing. Well-known identifiers have
// no POSIX counterpart and live in the model only.

#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::platform {

struct AccessEntry {
  std::string sid;
  bool deny = false;
  std::uint32_t mask = 0;
};

struct FolderDacl {
  std::vector<AccessEntry> entries;
  bool protect = false;  // drop what the folder inherits from its parent
};

class FolderAccess {
 public:
  virtual ~FolderAccess() = default;
  virtual bool modelled() const = 0;
  // Replaces the folder's explicit entries; with `held` (an open
  // descriptor of that folder) the lists are put on the held folder, never
  // on whatever the path names now.
  virtual tl::expected<void, std::string> set_folder_dacl(const std::filesystem::path& folder, const FolderDacl& dacl,
                                                          int held = -1) = 0;
  // The entries last set on the folder, none when never set.
  virtual tl::expected<std::optional<FolderDacl>, std::string> read_folder_dacl(const std::filesystem::path& folder) = 0;
};

// `model_folder` holds the model file; with `apply_posix` the lists are put
// on the folders too.
std::unique_ptr<FolderAccess> make_folder_access(std::filesystem::path model_folder, bool apply_posix);
// POSIX ACLs as root, the model alone otherwise, the model in
// $XDG_STATE_HOME/tarvo-shell/acl.
tl::expected<std::unique_ptr<FolderAccess>, std::string> folder_access();

// "u::rwx,g::---,o::---,u:<uid>:rwx,g:<gid>:r-x,m::rwx": the POSIX form of a
// list, as set on the folder.
std::string posix_acl_text(const FolderDacl& dacl);

}  // namespace tarvo::platform

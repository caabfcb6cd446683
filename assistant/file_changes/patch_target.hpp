#pragma once

// An existing file that a change rewrites is first locked exclusively and
// backed up, and checked to hold exactly what the change was prepared from;
// when its new bytes are written in place and the write fails, the backup
// is written back through the same handle, so no other opener sees the file
// between the two.

#include "assistant/file_changes/file_change.hpp"
#include "platform/files/exclusive_file.hpp"

#include <tl/expected.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::assistant {

inline constexpr std::string_view kPatchConflictOpen = "patch_conflict: cannot exclusively open existing target: ";
inline constexpr std::string_view kPatchConflictChanged = "patch_conflict: file changed after edits were prepared";
inline constexpr std::string_view kPatchTargetNotRegular = "patch target is not a regular file";

struct LockedPatchTarget {
  std::string original_bytes;
  // Holds the lock until the record goes away.
  platform::ExclusiveFile handle;
};

// The locked target; none when there is no such file and no bytes were
// expected; or the error text ("patch_conflict: ..." and the texts above).
tl::expected<std::optional<LockedPatchTarget>, std::string> lock_and_backup_patch_target(
    const std::filesystem::path& path, const std::optional<std::string_view>& expected);

// Writes `new_bytes` over the whole file in place and flushes; on failure
// writes the backup back the same way and says so:
//   "patch_write_failed_restored: {e1}; original bytes restored under exclusive handle"
//   "outcome_unknown: patch write failed ({e1}) and original-byte recovery failed ({e2}); ..."
tl::expected<void, std::string> restore_patch_target_bytes(const LockedPatchTarget& target,
                                                           std::string_view new_bytes);

}  // namespace tarvo::assistant

/*
 * Opens a target exclusively, reads its bytes as a backup and hands both back in one record, whose
 * handle carries the lock. Later writes go through that same handle, so the lock spans the
 * comparison, the write and any recovery. The record must therefore outlive the whole commit.
 */
#include "assistant/file_changes/patch_target.hpp"

#include <fmt/format.h>

#include <sys/stat.h>

namespace tarvo::assistant {
namespace {

tl::expected<void, std::string> write_whole(const platform::ExclusiveFile& file, std::string_view bytes) {
  // The resize cuts off the old tail: writing 4 bytes over a 10-byte file leaves 6 stale ones
  // until it runs.
  if (auto written = file.write_at(0, bytes); !written) return written;
  if (auto resized = file.resize(bytes.size()); !resized) return resized;
  return file.flush();
}

}  // namespace

tl::expected<std::optional<LockedPatchTarget>, std::string> lock_and_backup_patch_target(
    const std::filesystem::path& path, const std::optional<std::string_view>& expected) {
  using Kind = platform::ExclusiveOpenError::Kind;
  auto opened = platform::ExclusiveFile::open(path);
  if (!opened) {
    // Absence is acceptable only to a caller that expected no particular bytes; with expected
    // contents it is a conflict.
    if (opened.error().kind == Kind::kMissing && !expected) return std::optional<LockedPatchTarget>();
    if (opened.error().kind == Kind::kNotRegular) return tl::unexpected(std::string(kPatchTargetNotRegular));
    return tl::unexpected(std::string(kPatchConflictOpen) + opened.error().text);
  }
  auto status = opened->status();
  if (!status) return tl::unexpected(std::move(status).error());
  if (!S_ISREG(status->st_mode)) return tl::unexpected(std::string(kPatchTargetNotRegular));
  // Read under the lock, so the bytes compared are the bytes kept as backup.
  auto bytes = opened->read_all();
  if (!bytes) return tl::unexpected("could not back up locked target: " + bytes.error());
  if (expected && *expected != *bytes) return tl::unexpected(std::string(kPatchConflictChanged));
  return std::optional<LockedPatchTarget>(LockedPatchTarget{std::move(*bytes), std::move(*opened)});
}

tl::expected<void, std::string> restore_patch_target_bytes(const LockedPatchTarget& target,
                                                           std::string_view new_bytes) {
  // Despite the name, the new bytes are written first; the backup is used only if that fails. A
  // successful recovery still returns an error, since the change did not happen.
  auto written = write_whole(target.handle, new_bytes);
  if (written) return {};
  auto restored = write_whole(target.handle, target.original_bytes);
  if (restored) {
    return tl::unexpected(
        fmt::format("patch_write_failed_restored: {}; original bytes restored under exclusive handle", written.error()));
  }
  return tl::unexpected(fmt::format(
      "outcome_unknown: patch write failed ({}) and original-byte recovery failed ({}); failed target may be "
      "partially modified, do not retry automatically",
      written.error(), restored.error()));
}

}  // namespace tarvo::assistant

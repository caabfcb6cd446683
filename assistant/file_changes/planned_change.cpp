/*
 * Dispatches one change to the function for its kind. Additions and updates share a path: resolve
 * links, lock an existing file where needed, write a staged file beside the target, then let
 * commit put it in place. The optional LockedPatchTarget steers commit: with one the existing file
 * is replaced or rewritten, without one the name must still be free. StagedCleanup is told whether
 * the staged file was renamed and removes it otherwise. The index is updated only after the disk
 * operation has succeeded.
 */
#include "assistant/file_changes/planned_change.hpp"

#include "assistant/file_changes/new_file_access.hpp"
#include "assistant/file_changes/patch_target.hpp"
#include "assistant/file_changes/staged_file.hpp"
#include "common/files/atomic_file.hpp"
#include "common/files/path_error.hpp"
#include "common/os_error.hpp"
#include "common/text/unicode.hpp"
#include "documents/files/authorized_roots.hpp"
#include "documents/files/reindex_written_file.hpp"
#include "documents/writers/document_file_writer.hpp"
#include "platform/files/paths.hpp"
#include "store/storage_fault.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <optional>
#include <system_error>

namespace tarvo::assistant {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string shown(const fs::path& path) { return common::lossy_utf8(path.native()); }

// Follows links, and gives nothing for any stat failure, not just for a missing file.
std::optional<struct stat> status_of(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return info;
}

// Removes the staged file on every way out unless it became the target.
class StagedCleanup {
 public:
  explicit StagedCleanup(fs::path path) : path_(std::move(path)) {}
  ~StagedCleanup() {
    if (!committed_) (void)::unlink(path_.c_str());
  }
  // A copy would unlink the same path a second time, perhaps after the staged file had been
  // committed.
  StagedCleanup(const StagedCleanup&) = delete;
  StagedCleanup& operator=(const StagedCleanup&) = delete;
  void committed() { committed_ = true; }

 private:
  fs::path path_;
  bool committed_ = false;
};

tl::expected<void, std::string> ensure_parent(const fs::path& path) {
  // A bare file name has an empty parent, and there is no folder to create for it.
  const fs::path parent = path.parent_path();
  if (parent.empty() || status_of(parent)) return {};
  std::error_code error;
  fs::create_directories(parent, error);
  if (error) return tl::unexpected("mkdir failed: " + common::path_error_text(parent, error.value()));
  return {};
}

// The file a change of `path` writes: the final target of a symbolic link,
// else the path itself; refused when it is read-only.
tl::expected<fs::path, std::string> resolve_target(const fs::path& path) {
  // Later steps rename onto the resolved path, so the link survives and its target changes;
  // renaming onto the link would replace it with a plain file. fs::canonical needs an existing
  // target, so a dangling link is refused.
  fs::path resolved = path;
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
    std::error_code error;
    resolved = fs::canonical(path, error);
    if (error) return tl::unexpected("cannot resolve patch symlink: " + common::path_error_text(path, error.value()));
  }
  // Root may write where no write bit is set; the bits are what the user set.
  if (const auto target = status_of(resolved); target && (target->st_mode & 0222) == 0) {
    // Refused only when all three write bits are clear: 0444 is refused, 0644 is not. A target
    // that does not exist yet passes.
    return tl::unexpected("patch target is read-only: " + shown(resolved));
  }
  return resolved;
}

struct Committed {
  bool overwrote_existing = false;
  // A new file left private in a folder whose other files are shared.
  bool private_new_file = false;
  // The staged file became the target (else it is still there to remove).
  bool renamed = true;
};

// Reads from offset 0 to the end with pread, so neither the result nor the descriptor's own
// position depends on earlier reads. An interrupted call is repeated at the same offset.
tl::expected<std::string, std::string> read_staged(int fd) {
  std::string bytes;
  char buffer[1 << 16];
  for (off_t offset = 0;;) {
    const ssize_t got = ::pread(fd, buffer, sizeof buffer, offset);
    if (got < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(common::os_error_text(errno));
    }
    if (got == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(got));
    offset += got;
  }
}

// The existing target under its lock: replaced by a rename where that keeps
// its identity, else written in place.
tl::expected<Committed, std::string> commit_over(const fs::path& staged, const fs::path& target,
                                                 const LockedPatchTarget& locked) {
  // Opened before the target is touched, so a failure here leaves it as it was.
  platform::OwnedFd fd(::open(staged.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.is_open()) return tl::unexpected("could not read staged patch: " + common::os_error_text(errno));
  auto status = locked.handle.status();
  if (!status) return tl::unexpected("could not preserve patch permissions: " + status.error());
  // With a link count of 2, a rename would switch only this name to the new file and leave the
  // other name on the old contents. Writing in place keeps both names on one file.
  bool in_place = status->st_nlink > 1;
  if (!in_place) {
    // Access is copied onto the staged file before it takes the target's name. A refused owner
    // change is the one failure that falls back to writing in place; any other stops the commit
    // with the target unchanged.
    auto copied = platform::copy_file_access(locked.handle.fd(), fd.fd());
    if (!copied && !copied.error().owner_refused) {
      return tl::unexpected("could not preserve patch permissions: " + copied.error().text);
    }
    in_place = !copied;
  }
  if (in_place) {
    // The whole staged file is read into memory before the target is written, so a read error
    // cannot leave the target half done.
    auto bytes = read_staged(fd.fd());
    if (!bytes) return tl::unexpected("could not read staged patch: " + bytes.error());
    if (auto written = restore_patch_target_bytes(locked, *bytes); !written) return tl::unexpected(written.error());
    // The last value says no rename took place, so the caller's StagedCleanup still removes the
    // staged file.
    return Committed{true, false, false};
  }
  // The data is flushed before the rename, so that after a crash the name does not point at
  // contents that never reached the disk. If the flush fails the rename is not tried, and errno
  // belongs to whichever call failed.
  if (::fsync(fd.fd()) != 0 || ::rename(staged.c_str(), target.c_str()) != 0) {
    const int error = errno;
    return tl::unexpected(
        fmt::format("could not commit new patch to {}: {}", shown(target), common::path_error_text(target, error)));
  }
  // The rename alters the folder's entry and not the file's data, so the folder is flushed
  // separately.
  common::flush_folder(target.parent_path());
  return Committed{true, false};
}

tl::expected<Committed, std::string> commit(const fs::path& staged, const fs::path& target,
                                            const std::optional<LockedPatchTarget>& locked) {
  if (locked) return commit_over(staged, target, *locked);
  // The mode is set while the file still has its staged name, so it appears under the target's
  // name with its final permissions.
  auto mode = give_new_file_mode(staged);
  if (!mode) return tl::unexpected("could not set the new file's permissions: " + mode.error());
  // A file that appeared under this name since the earlier checks makes the move fail and is not
  // overwritten.
  if (auto moved = common::move_without_replacing(staged, target); !moved) {
    return tl::unexpected(
        fmt::format("could not commit new patch to {}: {}", shown(target), common::path_error_text(target, moved.error())));
  }
  common::flush_folder(target.parent_path());
  // No bit for group or others is left: 0600 is private, 0640 is not.
  const bool private_file = (*mode & (S_IRWXG | S_IRWXO)) == 0;
  // The folder is sampled only for a private file. The new file is already in it, but having no
  // group or other bits it cannot count as shared.
  return Committed{false, private_file && folder_shares_files(target.parent_path())};
}

// "user_umask": a new file with the mode the user's umask gives.
std::string_view access_policy(const Committed& committed) {
  if (committed.private_new_file) return "private_current_user";
  return committed.overwrote_existing ? "preserved_existing" : "user_umask";
}

tl::expected<StagedFile, std::string> stage_next_to(const fs::path& target) {
  if (!target.has_parent_path()) return tl::unexpected(std::string("patch target needs a parent directory"));
  // Staged in the target's own folder because a rename works only within one file system. The
  // target's extension is carried over to the staged name, which is the path apply_add gives to
  // the document writer.
  auto staged = create_private_staging_file(target.parent_path(), extension_suffix(target));
  if (!staged) return tl::unexpected("private_staging_unavailable: " + staged.error() + "; destination unchanged");
  return staged;
}

bool needs_document_qa(const fs::path& path) {
  // The extension is lowercased first, so Report.PDF matches as well.
  const std::string extension = documents::lowercase_extension(path);
  return extension == "pdf" || extension == "docx" || extension == "pptx" || extension == "xlsx";
}

tl::expected<json, std::string> apply_add(store::Connection& connection, const AddChange& add) {
  // The folder must exist before staging, which creates a file in it.
  if (auto parent = ensure_parent(add.path); !parent) return tl::unexpected(parent.error());
  // An early refusal with a helpful text. Without overwrite, the later move is what holds if a
  // file turns up after this look.
  if (status_of(add.path) && !add.overwrite) {
    return tl::unexpected(
        fmt::format("file already exists: {}. Set overwrite=true on this change to replace it.", shown(add.path)));
  }
  auto target = resolve_target(add.path);
  if (!target) return tl::unexpected(target.error());
  std::optional<LockedPatchTarget> locked;
  // The record stays empty without overwrite, and also with overwrite when no file exists; both
  // lead commit to the path that needs a free name. No contents are expected, since an addition
  // replaces whatever is there.
  if (add.overwrite) {
    auto lock = lock_and_backup_patch_target(*target, std::nullopt);
    if (!lock) return tl::unexpected(lock.error());
    locked = std::move(*lock);
  }
  auto staged = stage_next_to(*target);
  if (!staged) return tl::unexpected(staged.error());
  // Set up straight after staging, so every error return below removes the staged file.
  StagedCleanup cleanup(staged->path);
  // The writer below works by path, so this descriptor is no longer needed.
  staged->fd.reset();
  auto roots = documents::load_authorized_roots(connection);
  if (!roots) return tl::unexpected(roots.error());
  auto written = documents::write_document_file(staged->path, add.content, *roots);
  if (!written) return tl::unexpected(written.error());
  auto committed = commit(staged->path, *target, locked);
  if (!committed) return tl::unexpected(committed.error());
  // After a rename the staged name is gone and there is nothing to remove; after a write in place
  // the staged file is still there.
  if (committed->renamed) cleanup.committed();
  // A failed reindexing does not fail the change, as the file is already in place; it only shows
  // in the "indexed" member.
  const bool indexed = documents::reindex_written_file(connection, add.path);
  json result{{"op", "add"},
              {"path", shown(add.path)},
              {"bytes", written->bytes_written},
              {"overwrote_existing", committed->overwrote_existing},
              {"access_policy", access_policy(*committed)},
              {"access_warning", committed->private_new_file ? json(kPrivateAccessWarning) : json(nullptr)},
              {"synthesized", documents::classify_write_target(add.path) == documents::kSynthesizedTarget},
              {"citation_tokens_removed", written->citation_tokens_removed},
              {"document_qa_required", needs_document_qa(add.path)},
              {"indexed", indexed}};
  if (!written->unsupported_characters.empty()) result["unsupported_characters"] = {written->unsupported_characters};
  return result;
}

// A full or read-only disk is told in the program's words with the folder
// named; other errors in the system's.
std::string write_failure(int error_number, const fs::path& staged) {
  if (const auto fault = store::storage_fault_of_errno(error_number)) {
    return "write failed: " + store::storage_fault_text(*fault, staged.parent_path());
  }
  return "write failed: " + common::os_error_text(error_number);
}

tl::expected<void, std::string> write_staged(const StagedFile& staged, std::string_view bytes) {
  const int fd = staged.fd.fd();
  // write may accept only part of the data: if 60 of 100 bytes go through, the next turn sends the
  // other 40.
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(write_failure(errno, staged.path));
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  // Some write errors surface only at the flush, so it is checked and reported like a failed
  // write.
  if (::fsync(fd) != 0) return tl::unexpected(write_failure(errno, staged.path));
  return {};
}

tl::expected<json, std::string> apply_update(store::Connection& connection, const UpdateChange& update) {
  auto target = resolve_target(update.path);
  if (!target) return tl::unexpected(target.error());
  // Passing the original contents makes a file edited since the change was prepared a conflict. It
  // also means a successful result always holds a locked target, so commit takes the branch for
  // existing files. The lock lasts until this function returns.
  auto lock = lock_and_backup_patch_target(*target, std::string_view(update.original));
  if (!lock) return tl::unexpected(lock.error());
  auto staged = stage_next_to(*target);
  if (!staged) return tl::unexpected(staged.error());
  StagedCleanup cleanup(staged->path);
  if (auto written = write_staged(*staged, update.new_content); !written) return tl::unexpected(written.error());
  // Closed once the bytes are flushed; commit_over opens the staged file again by path.
  staged->fd.reset();
  auto committed = commit(staged->path, *target, *lock);
  if (!committed) return tl::unexpected(committed.error());
  if (committed->renamed) cleanup.committed();
  (void)documents::reindex_written_file(connection, update.path);
  return json{{"op", "update"},
              {"path", shown(update.path)},
              {"bytes", update.new_content.size()},
              {"edits_applied", update.edits_applied}};
}

tl::expected<json, std::string> apply_move(store::Connection& connection, const MoveChange& move) {
  auto from = documents::canonical_tool_path(move.from);
  if (!from) return tl::unexpected(from.error());
  auto to = documents::canonical_tool_path(move.to);
  if (!to) return tl::unexpected(to.error());
  // Compares canonical paths, so a move between two spellings of one file needs no overwrite flag
  // and is not reported as an overwrite.
  const bool same_file = *from == *to;
  bool overwrote = false;
  // Looked up before the rename, after which the destination exists in any case.
  if (status_of(move.to)) {
    if (!move.overwrite && !same_file) {
      return tl::unexpected(
          fmt::format("destination already exists: {}. Set overwrite=true to replace.", shown(move.to)));
    }
    overwrote = !same_file;
  }
  if (auto parent = ensure_parent(move.to); !parent) return tl::unexpected(parent.error());
  // Replaces an existing destination in one step. Source and destination must be on the same file
  // system; otherwise rename fails with EXDEV and the error is returned with nothing moved.
  if (::rename(move.from.c_str(), move.to.c_str()) != 0) {
    return tl::unexpected("rename failed: " + common::path_error_text(move.to, errno));
  }
  // The old entry goes first: in the other order, a move onto the same path would drop the entry
  // just made.
  documents::file_index_remove(connection, move.from);
  (void)documents::reindex_written_file(connection, move.to);
  return json{{"op", "move"}, {"from", shown(move.from)}, {"to", shown(move.to)}, {"overwrote_existing", overwrote}};
}

tl::expected<json, std::string> apply_delete(store::Connection& connection, const DeleteChange& remove) {
  // unlink removes a symbolic link itself and not its target, and it does not remove folders.
  if (::unlink(remove.path.c_str()) != 0) return tl::unexpected("delete failed: " + common::path_error_text(remove.path, errno));
  documents::file_index_remove(connection, remove.path);
  return json{{"op", "delete"}, {"path", shown(remove.path)}};
}

}  // namespace

tl::expected<json, std::string> apply_planned_change(store::Connection& connection, const FileChange& change) {
  if (const auto* add = std::get_if<AddChange>(&change)) return apply_add(connection, *add);
  if (const auto* update = std::get_if<UpdateChange>(&change)) return apply_update(connection, *update);
  if (const auto* move = std::get_if<MoveChange>(&change)) return apply_move(connection, *move);
  // The last kind is taken without a test, so a further alternative added to FileChange would make
  // std::get throw std::bad_variant_access here until it gets its own branch.
  return apply_delete(connection, std::get<DeleteChange>(change));
}

}  // namespace tarvo::assistant

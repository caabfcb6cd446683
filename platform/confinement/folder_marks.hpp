#pragma once

// Marks on folders by an unprivileged fanotify instance, each change told
// as the folder it happened in and the entry's name, in inotify's terms: a
// watch of folders past what inotify's per-user limit leaves the repository
// guard, counted against fanotify's own limit of marks instead.

#include "platform/owned_fd.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace tarvo::platform {

// The most folders one instance marks: a quarter of the marks the kernel
// allows each user (the rest stays for other programs and other guards),
// and never more than 65536. 0 where the kernel has no fanotify.
std::size_t folder_mark_budget();

// One change as read_queued() tells it: the key of the folder it happened
// in, inotify's bits for what happened, and the entry's name (empty for
// the folder itself).
using FolderChange = std::function<void(std::string_view key, std::uint32_t mask, std::string_view name)>;

// What one read of an instance gave, told change by change. Every length
// is checked against `bytes` before it is used and an information record
// of an unknown kind is passed over; false at the first event that is
// malformed (cut short, a length past its end, a name without its end, a
// descriptor where none is ever given), after what came before it was
// told.
bool tell_folder_changes(std::span<const std::byte> bytes, const FolderChange& each);

class FolderMarks {
 public:
  // A new instance; nullopt with errno set where the kernel refuses one
  // (too old, too many instances of this user).
  static std::optional<FolderMarks> make();
  // An instance handed on from another process, as make() makes them: a
  // fanotify instance, not blocking, that tells entries by their names;
  // nullopt for anything else.
  static std::optional<FolderMarks> adopt(OwnedFd fd);

  // Readable when a change is queued.
  int fd() const { return fd_.fd(); }
  OwnedFd release() { return std::move(fd_); }

  // Marks the folder open at `folder` (opened O_RDONLY or O_PATH) for every
  // entry made or moved there, written, given another mode, moved away or
  // removed, and for its own removal. The very folder the descriptor is of
  // is marked, never what a name leads to now. Gives the folder's key, or
  // nullopt with errno: ENOSPC at the user's limit of marks, ENOTDIR for
  // no folder, EACCES for one this account may not read, ENODEV, EXDEV or
  // EOPNOTSUPP where its file system cannot name its inodes.
  std::optional<std::string> mark(int folder);

  // The key of the folder open at `folder`, as changes name it, without
  // marking it; it needs no right to read the folder.
  static std::optional<std::string> key_of(int folder);

  // Every change queued, without waiting, each as its folder's key, mask
  // and name. The mask holds IN_CREATE, IN_MOVED_TO, IN_MOVED_FROM,
  // IN_DELETE, IN_CLOSE_WRITE, IN_MODIFY and IN_ATTRIB, with IN_ISDIR where
  // the entry is a folder; the kernel folds the events of one entry into
  // one as it likes. A folder's new mode is told by its own key with an
  // empty name, whether it is marked or only the folder it is in: the
  // kernel names no parent for a folder's own change. A marked folder's
  // removal is IN_IGNORED with an empty name, once nothing holds the folder
  // open any more (a descriptor of it delays it), and its mark is gone
  // then; a queue that overflowed is IN_Q_OVERFLOW with an empty key.
  // False on a read error or a malformed event.
  bool read_queued(const FolderChange& each);

  // A mark on the file open at `file` (a memory file) that tells later
  // whether this very instance has held its marks since: holds_sentinel()
  // is true only in it, in its copies and in the processes it was handed
  // on to. What is written into the file is told as no change. The answer
  // is the kernel's to one question, as cheap with any number of marks.
  bool mark_sentinel(int file);
  bool holds_sentinel(int file) const;

 private:
  explicit FolderMarks(OwnedFd fd) : fd_(std::move(fd)) {}

  OwnedFd fd_;
};

}  // namespace tarvo::platform

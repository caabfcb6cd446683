/*
 * Answers questions about one path by asking the kernel afresh on each call: what the entry is,
 * and what sort of mount a folder sits on. read_file_status turns a single statx result into a
 * FileStatus or an error with text. The two folder checks have no error channel and go from the
 * cheap question to the costlier one. Nothing is cached between calls.
 */
#include "platform/files/file_status.hpp"

#include "common/os_error.hpp"
#include "common/text/unicode.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>

namespace tarvo::platform {

namespace {

FileKind kind_of(unsigned mode) {
  if (S_ISREG(mode)) return FileKind::Regular;
  if (S_ISDIR(mode)) return FileKind::Directory;
  if (S_ISLNK(mode)) return FileKind::Link;
  return FileKind::Other;
}

FileTime file_time(const struct statx_timestamp& stamp) {
  return FileTime{static_cast<std::int64_t>(stamp.tv_sec), stamp.tv_nsec};
}

}  // namespace

tl::expected<FileStatus, FileStatusError> read_file_status(const std::filesystem::path& path) {
  struct statx info {};
  const unsigned wanted = STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_BTIME | STATX_MNT_ID;
  // AT_NO_AUTOMOUNT keeps a mere look at an automount point from mounting it.
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, wanted, &info) != 0) {
    // Copied at once, because the calls that build the message may overwrite errno.
    const int error = errno;
    // ENOTDIR counts as missing too: in "a/b" with "a" a regular file, nothing can exist by that
    // name.
    return tl::unexpected(FileStatusError{
        error == ENOENT || error == ENOTDIR,
        common::lossy_utf8(path.native()) + ": " + common::os_error_text(error),
    });
  }
  FileStatus status;
  status.kind = kind_of(info.stx_mode);
  status.size = info.stx_size;
  status.modified = file_time(info.stx_mtime);
  // The kernel sets a mask bit only for what it filled in; without this test an unsupported birth
  // time would read as 1970 rather than as absent.
  if ((info.stx_mask & STATX_BTIME) != 0) status.born = file_time(info.stx_btime);
  status.device = makedev(info.stx_dev_major, info.stx_dev_minor);
  if ((info.stx_mask & STATX_MNT_ID) != 0) status.mount_id = info.stx_mnt_id;
  return status;
}

bool is_pseudo_file_system(const std::filesystem::path& folder) {
  struct statfs info {};
  if (::statfs(folder.c_str(), &info) != 0) return false;
  // devtmpfs reports itself as tmpfs; /dev is told by its device nodes'
  // file system instead: the folder itself, or a mount below it.
  constexpr long kPseudo[] = {PROC_SUPER_MAGIC,  SYSFS_MAGIC,       DEVPTS_SUPER_MAGIC, CGROUP_SUPER_MAGIC,
                              CGROUP2_SUPER_MAGIC, DEBUGFS_MAGIC,   TRACEFS_MAGIC,      SECURITYFS_MAGIC,
                              BPF_FS_MAGIC,      PSTOREFS_MAGIC,    EFIVARFS_MAGIC,     0x19800202 /* mqueue */,
                              0x62656570 /* configfs */,            0x6e736673 /* nsfs */};
  for (const long magic : kPseudo) {
    if (static_cast<long>(info.f_type) == magic) return true;
  }
  // The slash in the prefix matters: "/dev/pts" matches, "/devices" does not.
  const std::string text = folder.native();
  return text == "/dev" || text.starts_with("/dev/");
}

bool is_read_only_file_system(const std::filesystem::path& folder) {
  struct statvfs info {};
  if (::statvfs(folder.c_str(), &info) != 0) return false;
  if ((info.f_flag & ST_RDONLY) != 0) return true;
  // O_TMPFILE creates a file without a name, so closing the descriptor is all the cleanup there
  // is.
  const int probe = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (probe >= 0) {
    ::close(probe);
    return false;
  }
  // Only EROFS speaks about the mount. Lack of permission, or a file system without O_TMPFILE,
  // also fails the probe but gives false.
  return errno == EROFS;
}

}  // namespace tarvo::platform

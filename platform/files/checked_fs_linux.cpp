// Checked file access on Linux: openat2 one name at a time under a held
// folder, fstatat without following links, renameat2 without replacing,
// extended attributes for named streams.

#include "platform/files/checked_fs.hpp"

#include "common/os_error.hpp"
#include "common/text/unicode.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace tarvo::platform {

namespace {

// File systems whose content another machine or a user-space server can
// change under the program: never trusted as a local path.
constexpr long kRemoteFileSystems[] = {
    NFS_SUPER_MAGIC,
    SMB_SUPER_MAGIC,
    static_cast<long>(0xFF534D42),  // CIFS
    static_cast<long>(0xFE534D42),  // SMB2
    0x65735546,                     // FUSE
};

// Opens one entry under a held folder; callers add the access flags. The errno is kept in the
// error because the callers turn ELOOP (a symbolic link) and EXDEV (a mount point) into their own
// fixed texts.
Checked<OwnedFd> open_beneath(int folder, const std::string& name, uint64_t flags) {
  // Zeroed because openat2 rejects a nonzero mode when the flags create no file.
  open_how how{};
  how.flags = flags | O_NOFOLLOW | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV;
  for (;;) {
    long fd = ::syscall(SYS_openat2, folder, name.c_str(), &how, sizeof how);
    if (fd >= 0) return OwnedFd(static_cast<int>(fd));
    if (errno == EINTR || errno == EAGAIN) continue;
    return tl::unexpected(CheckedFsError::system(errno));
  }
}

// Describes the entry itself: a symbolic link to a folder reports as a link, so the S_ISDIR and
// S_ISREG tests of the callers refuse it.
Checked<struct stat> stat_at(int folder, const std::string& name) {
  struct stat status{};
  if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return tl::unexpected(CheckedFsError::system(errno));
  }
  return status;
}

Checked<struct stat> stat_fd(int fd) {
  struct stat status{};
  if (::fstat(fd, &status) != 0) return tl::unexpected(CheckedFsError::system(errno));
  return status;
}

// The name must not be empty, since back() is read; open_parent_chain drops empty names while
// splitting. "a.b" passes, "a." and "a:b" do not.
bool is_valid_folder_name(std::string_view name) {
  if (!common::is_valid_utf8(name)) return false;
  if (name.back() == ' ' || name.back() == '.') return false;
  for (unsigned char c : name) {
    // The c < 32 test has to come first: strchr would find a zero byte at the terminator of its
    // list.
    if (c < 32 || std::strchr("\"*:<>?|", c) != nullptr) return false;
  }
  return true;
}

// Owned by root or this user, and nobody else may add, remove or rename
// entries in it: a sticky folder (/tmp) lets others add entries of their
// own but not move ours.
Checked<void> check_folder_guarded(int fd) {
  // Judges the open descriptor, not a path, so the folder tested is the one that stays held. For a
  // folder owned by root, mode 0755 passes, 0775 is refused, and 1777 passes through the sticky
  // bit.
  auto status = stat_fd(fd);
  if (!status) return tl::unexpected(status.error());
  bool owner_ok = status->st_uid == 0 || status->st_uid == ::geteuid();
  bool others_write = (status->st_mode & (S_IWGRP | S_IWOTH)) != 0 && (status->st_mode & S_ISVTX) == 0;
  if (!owner_ok || others_write) return tl::unexpected(CheckedFsError::fixed(kWritableByOthers));
  struct statfs volume{};
  if (::fstatfs(fd, &volume) != 0) return tl::unexpected(CheckedFsError::system(errno));
  for (long remote : kRemoteFileSystems) {
    if (static_cast<long>(volume.f_type) == remote) {
      return tl::unexpected(CheckedFsError::fixed(kNotLocalDrive));
    }
  }
  return {};
}

Checked<std::string> fd_path(int fd) {
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string target(PATH_MAX, '\0');
  ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
  if (length < 0) return tl::unexpected(CheckedFsError::system(errno));
  // readlink writes no terminator, so the returned length is what ends the text.
  target.resize(static_cast<size_t>(length));
  return target;
}

}  // namespace

CheckedFsError CheckedFsError::system(int error_number) { return {common::os_error_text(error_number), error_number}; }

// Starts at 1 because "/" has no folder above it to look in. Device and inode together identify a
// folder, and the inode cannot be reused while the chain holds it open, so a match means the same
// folder. A failed look, such as a name now gone, also counts as moved.
Checked<void> HeldChain::check_in_place() const {
  for (size_t i = 1; i < folders_.size(); ++i) {
    auto status = stat_at(folders_[i - 1].fd.fd(), folders_[i].name);
    if (!status || status->st_dev != folders_[i].device || status->st_ino != folders_[i].inode) {
      return tl::unexpected(CheckedFsError::fixed(kChainMoved));
    }
  }
  return {};
}

Checked<HeldChain> open_parent_chain(std::string_view path) {
  if (path.empty() || path.front() != '/') return tl::unexpected(CheckedFsError::fixed(kPathNotAbsolute));
  std::vector<std::string> names;
  // Splits the whole path before opening a folder, so a ".." anywhere fails early. "/a//b" yields
  // "", "a", "", "b" and keeps "a" and "b"; "/" keeps nothing, leaving a chain of the root alone.
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view name = path.substr(start, end - start);
    if (name == "..") return tl::unexpected(CheckedFsError::fixed(kPathNotAbsolute));
    if (!name.empty() && name != ".") names.emplace_back(name);
    start = end + 1;
  }

  HeldChain chain;
  // Guards and records a folder already open. The device and inode stored here are what
  // check_in_place compares against later, so they are read from the descriptor itself.
  auto hold = [&chain](OwnedFd fd, std::string name) -> Checked<void> {
    if (auto guarded = check_folder_guarded(fd.fd()); !guarded) return guarded;
    auto status = stat_fd(fd.fd());
    if (!status) return tl::unexpected(status.error());
    chain.folders_.push_back({std::move(fd), std::move(name), status->st_dev, status->st_ino});
    return {};
  };
  // The root has no folder above it, so it is opened by path. It must be held before the loop, as
  // chain.fd() reads the last element of folders_.
  int root = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) return tl::unexpected(CheckedFsError::system(errno));
  if (auto held = hold(OwnedFd(root), ""); !held) return tl::unexpected(held.error());
  // Each folder is opened under the one held just before it: for "/srv/app", "srv" under "/", then
  // "app" under "srv". Holding it moves chain.fd() one level down for the next name.
  for (auto& name : names) {
    if (!is_valid_folder_name(name)) return tl::unexpected(CheckedFsError::fixed(kInvalidParentComponent));
    auto folder = open_plain_directory(chain.fd(), name);
    if (!folder) return tl::unexpected(folder.error());
    if (auto held = hold(std::move(*folder), name); !held) return tl::unexpected(held.error());
  }
  auto canonical = fd_path(chain.fd());
  if (!canonical) return tl::unexpected(canonical.error());
  chain.canonical_ = std::move(*canonical);
  return chain;
}

Checked<SlotState> slot_state(int folder, const std::string& name) {
  auto status = stat_at(folder, name);
  if (!status) {
    // Only ENOENT means absent; another failure, such as a denied search, is passed on so that it
    // is not mistaken for a free slot.
    if (status.error().os_error == ENOENT) return SlotState::absent;
    return tl::unexpected(status.error());
  }
  auto above = stat_fd(folder);
  if (!above) return tl::unexpected(above.error());
  // A folder on another device is a mount point: not a plain folder.
  if (!S_ISDIR(status->st_mode) || status->st_dev != above->st_dev) {
    return tl::unexpected(CheckedFsError::fixed(kNotPlainSlot));
  }
  return SlotState::plain_directory;
}

// Looks at the entry before opening it, which gives absent and not-plain entries their own texts.
// The entry can still change between the two steps, so the open refuses links and mounts again and
// the handle is tested at the end.
Checked<OwnedFd> open_plain_directory(int folder, const std::string& name) {
  auto state = slot_state(folder, name);
  if (!state) return tl::unexpected(state.error());
  if (*state == SlotState::absent) return tl::unexpected(CheckedFsError::fixed(kDirectoryNotFound));
  auto fd = open_beneath(folder, name, O_RDONLY | O_DIRECTORY);
  if (!fd) {
    // A bind mount on the same device shows only when crossing it.
    if (fd.error().os_error == EXDEV) return tl::unexpected(CheckedFsError::fixed(kNotPlainSlot));
    // slot_state has just seen a plain folder here, so either code means the entry was replaced
    // since.
    if (fd.error().os_error == ELOOP || fd.error().os_error == ENOTDIR) {
      return tl::unexpected(CheckedFsError::fixed(kNotPlainDirectoryHandle));
    }
    return fd;
  }
  auto status = stat_fd(fd->fd());
  if (!status) return tl::unexpected(status.error());
  if (!S_ISDIR(status->st_mode)) return tl::unexpected(CheckedFsError::fixed(kNotPlainDirectoryHandle));
  return fd;
}

// The first look keeps a FIFO or device from being opened, since opening one can block or have
// effects. The checks after the open then decide on the file actually held.
Checked<OwnedFd> open_plain_file(int folder, const std::string& name) {
  auto before = stat_at(folder, name);
  if (!before) return tl::unexpected(before.error());
  if (!S_ISREG(before->st_mode)) return tl::unexpected(CheckedFsError::fixed(kNotPlainFile));
  // O_NONBLOCK: should a FIFO take the file's place after the look, the
  // open still returns at once and is refused below.
  auto fd = open_beneath(folder, name, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!fd) {
    if (fd.error().os_error == ELOOP || fd.error().os_error == EXDEV) {
      return tl::unexpected(CheckedFsError::fixed(kNotUnlinkedFile));
    }
    return fd;
  }
  auto status = stat_fd(fd->fd());
  if (!status) return tl::unexpected(status.error());
  // The link count is tested only here, on the open file. Two means a second name through which
  // the same content can be changed; zero means the file was removed after the open.
  if (!S_ISREG(status->st_mode) || status->st_nlink != 1) {
    return tl::unexpected(CheckedFsError::fixed(kNotUnlinkedFile));
  }
  return fd;
}

// Asks for the size of the name list, then reads it. If the list grows in between, the read fails
// with ERANGE and both steps run again; if it shrinks, the buffer is cut to what was read. A file
// system without extended attributes counts as having none.
Checked<bool> has_named_streams(int fd) {
  std::string names;
  for (;;) {
    ssize_t size = ::flistxattr(fd, nullptr, 0);
    if (size < 0) {
      if (errno == ENOTSUP) return false;
      return tl::unexpected(CheckedFsError::system(errno));
    }
    if (size == 0) return false;
    names.assign(static_cast<size_t>(size), '\0');
    size = ::flistxattr(fd, names.data(), names.size());
    if (size >= 0) {
      names.resize(static_cast<size_t>(size));
      break;
    }
    if (errno != ERANGE) return tl::unexpected(CheckedFsError::system(errno));
  }
  // The list is a run of zero-terminated names. With "security.selinux" and "user.a", the first is
  // 16 bytes long, so the next start is 17, where the prefix matches.
  for (size_t start = 0; start < names.size();) {
    std::string_view name(names.data() + start);
    if (name.starts_with("user.")) return true;
    start += name.size() + 1;
  }
  return false;
}

Checked<OpenStatus> open_status(int fd) {
  auto status = stat_fd(fd);
  if (!status) return tl::unexpected(status.error());
  return OpenStatus{static_cast<uint64_t>(status->st_size), status->st_dev, status->st_ino};
}

Checked<EntryStatus> entry_status(int folder, const std::string& name) {
  auto status = stat_at(folder, name);
  if (!status) return tl::unexpected(status.error());
  // A symbolic link lands in other, as stat_at does not follow it.
  EntryKind kind = S_ISREG(status->st_mode)   ? EntryKind::file
                   : S_ISDIR(status->st_mode) ? EntryKind::directory
                                              : EntryKind::other;
  return EntryStatus{kind, static_cast<uint64_t>(status->st_size), status->st_dev};
}

Checked<FolderListing> FolderListing::open(int folder) {
  // The stream takes ownership of the descriptor it is given and closedir closes it, so it gets a
  // duplicate and the caller's folder stays open.
  int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return tl::unexpected(CheckedFsError::system(errno));
  DIR* stream = ::fdopendir(copy);
  if (stream == nullptr) {
    // Saved first because close may overwrite errno.
    int error = errno;
    ::close(copy);
    return tl::unexpected(CheckedFsError::system(error));
  }
  // The duplicate shares its position with the held descriptor.
  ::rewinddir(stream);
  return FolderListing(stream);
}

// The source is left with a null stream, so only one destructor closes it; next() must not be
// called on a listing that was moved from.
FolderListing::FolderListing(FolderListing&& other) noexcept : stream_(std::exchange(other.stream_, nullptr)) {}

FolderListing::~FolderListing() {
  if (stream_ != nullptr) ::closedir(static_cast<DIR*>(stream_));
}

Checked<std::optional<std::string>> FolderListing::next() {
  for (;;) {
    // readdir returns null both at the end and on failure and leaves errno alone at the end, so it
    // is cleared before each call to tell them apart.
    errno = 0;
    dirent* entry = ::readdir(static_cast<DIR*>(stream_));
    if (entry == nullptr) {
      if (errno != 0) return tl::unexpected(CheckedFsError::system(errno));
      return std::nullopt;
    }
    std::string_view name = entry->d_name;
    // Copied into a string because d_name belongs to the stream and a later readdir may overwrite
    // it.
    if (name != "." && name != "..") return std::optional<std::string>(std::string(name));
  }
}

Checked<void> rename_no_replace(const HeldChain& parent, const std::string& from, const std::string& to) {
  if (auto in_place = parent.check_in_place(); !in_place) return in_place;
  // Both names are resolved under the same held folder. RENAME_NOREPLACE has the kernel test and
  // rename in one step, so an entry that appears at the last moment gives EEXIST and is not
  // overwritten.
  if (::renameat2(parent.fd(), from.c_str(), parent.fd(), to.c_str(), RENAME_NOREPLACE) != 0) {
    return tl::unexpected(CheckedFsError::system(errno));
  }
  return {};
}

Checked<void> create_directory(int folder, const std::string& name) {
  if (::mkdirat(folder, name.c_str(), 0755) != 0) return tl::unexpected(CheckedFsError::system(errno));
  return {};
}

Checked<void> create_empty_file(int folder, const std::string& name) {
  // O_EXCL makes an existing entry an error, even a symbolic link that points nowhere, so nothing
  // is opened or truncated through it.
  int fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return tl::unexpected(CheckedFsError::system(errno));
  ::close(fd);
  return {};
}

Checked<void> remove_file(int folder, const std::string& name) {
  // Without AT_REMOVEDIR a folder is refused, and a symbolic link is removed itself, not its
  // target.
  if (::unlinkat(folder, name.c_str(), 0) != 0) return tl::unexpected(CheckedFsError::system(errno));
  return {};
}

Checked<void> remove_directory(int folder, const std::string& name) {
  // Removes an empty folder only; one that still has entries fails, so its content must be removed
  // first.
  if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0) return tl::unexpected(CheckedFsError::system(errno));
  return {};
}

}  // namespace tarvo::platform

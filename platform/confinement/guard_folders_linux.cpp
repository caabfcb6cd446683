// The guard's folders by descriptors: opened a stretch of path at a time,
// and removed, once taken, only where every inode is the command's own.

#include "platform/confinement/guard_folders.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <linux/openat2.h>

namespace tarvo::platform::guard_folders {

namespace fs = std::filesystem;

namespace {

// The longest stretch of a path opened in one call, below the kernel's
// PATH_MAX.
constexpr std::size_t kPathStretch = 3072;

// Seconds decide first and nanoseconds break a tie, so a birth at the very instant of the mark
// counts as after it: 10 s 500 ns passes against 10 s 500 ns, 10 s 499 ns does not.
bool at_or_after(const statx_timestamp& time, const timespec& mark) {
  return time.tv_sec > mark.tv_sec || (time.tv_sec == mark.tv_sec && time.tv_nsec >= mark.tv_nsec);
}

OwnedFd open_beneath(int at, const char* path, int flags) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_DIRECTORY | O_CLOEXEC);
  // O_NOFOLLOW would refuse a link only at the last component; these flags make the kernel refuse
  // one at any component of the path.
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  return OwnedFd(static_cast<int>(::syscall(SYS_openat2, at, path, &how, sizeof how)));
}

}  // namespace

std::string error_text(int error) { return std::strerror(error); }

OwnedFd open_folder(const fs::path& path, int flags) {
  const std::string& text = path.native();
  if (text.size() < kPathStretch) return open_beneath(AT_FDCWD, text.c_str(), flags);
  OwnedFd at;
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.size();
    if (end - begin >= kPathStretch) {
      // Cuts at the last separator that keeps the stretch below the limit: from begin 0 the search
      // starts at byte 3071, so no component is split. With no separator beyond begin there is no
      // way forward, and the open fails with ENAMETOOLONG.
      end = text.rfind('/', begin + kPathStretch - 1);
      if (end == std::string::npos || end <= begin) {
        errno = ENAMETOOLONG;
        return OwnedFd();
      }
    }
    const std::string stretch = text.substr(begin, end - begin);
    const bool last = end == text.size();
    // Folders on the way are opened O_PATH, which needs no read permission on them; the caller's
    // flags apply to the last stretch alone.
    OwnedFd next = open_beneath(at.is_open() ? at.fd() : AT_FDCWD, stretch.c_str(), last ? flags : O_PATH);
    if (!next.is_open()) return next;
    at = std::move(next);
    // Steps over the separator, since a stretch that began with one would be resolved from the
    // root and not from the folder just opened.
    begin = end + (last ? 0 : 1);
  }
  return at;
}

std::string normal_text(const fs::path& folder) {
  std::string text = folder.lexically_normal().native();
  if (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

bool is_folder_at(int folder, const std::string& name) {
  struct stat status {};
  return ::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode);
}

bool is_instance_of(int fd, std::string_view link) {
  char target[64] = {};
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  // readlink() writes no terminator, so the comparison goes by the returned length.
  const ssize_t length = ::readlink(self.c_str(), target, sizeof target - 1);
  return length > 0 && std::string_view(target, static_cast<std::size_t>(length)) == link;
}

bool make_folder_ours(int parent, const std::string& name, uid_t account) {
  struct stat status {};
  if (::fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(status.st_mode)) return false;
  // Enough rights already is success whoever owns the folder; ownership matters only when the mode
  // must change, as from 0555 to 0755.
  if ((status.st_mode & S_IRWXU) == S_IRWXU) return true;
  if (status.st_uid != account) return false;
  return ::fchmodat(parent, name.c_str(), (status.st_mode & 07777) | S_IRWXU, 0) == 0;
}

bool commands_alone(int parent, const std::string& name, const CommandMark& mark, std::size_t depth) {
  struct statx status {};
  if (::statx(parent, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_UID | STATX_BTIME | STATX_TYPE | STATX_NLINK,
              &status) != 0) {
    return errno == ENOENT;
  }
  const bool folder = S_ISDIR(status.stx_mode);
  // Has to come before the owner and birth checks: a hard link shares its inode's owner and birth
  // time, so a link to an older file would fail them.
  if (!folder && status.stx_nlink > 1) return true;
  if (status.stx_uid != mark.account || (status.stx_mask & STATX_BTIME) == 0 ||
      !at_or_after(status.stx_btime, mark.began)) {
    return false;
  }
  if (!folder) return true;
  if (depth > kRemovalDepth) return false;
  (void)make_folder_ours(parent, name, mark.account);
  OwnedFd open(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!open.is_open()) return false;
  std::vector<std::string> names;
  if (!for_each_entry(open.fd(), [&](std::string_view entry, unsigned char) { names.emplace_back(entry); })) return false;
  // Each level keeps its folder open while those below are checked; running out of descriptors
  // makes an open fail, and the answer is then false.
  return std::all_of(names.begin(), names.end(),
                     [&](const std::string& entry) { return commands_alone(open.fd(), entry, mark, depth + 1); });
}

std::string remove_tree(int parent, const std::string& name, uid_t account, std::size_t depth) {
  struct stat status {};
  if (::fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? std::string() : error_text(errno);
  }
  if (!S_ISDIR(status.st_mode)) {
    return ::unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT ? std::string() : error_text(errno);
  }
  if (depth > kRemovalDepth) return "more than " + std::to_string(kRemovalDepth) + " folders deep";
  (void)make_folder_ours(parent, name, account);
  OwnedFd folder(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.is_open()) return error_text(errno);
  // Names are gathered before anything is removed, so the listing is not disturbed by removals,
  // and its 32 KiB buffer is off the stack before the recursion.
  std::vector<std::string> names;
  if (!for_each_entry(folder.fd(), [&](std::string_view entry, unsigned char) { names.emplace_back(entry); })) {
    return error_text(errno);
  }
  std::string failure;
  for (const auto& entry : names) {
    auto failed = remove_tree(folder.fd(), entry, account, depth + 1);
    // The first failure is kept and the other entries are still removed; each level puts its
    // entry's name in front, giving "a: b: reason".
    if (failure.empty() && !failed.empty()) failure = entry + ": " + failed;
  }
  if (!failure.empty()) return failure;
  return ::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT ? std::string() : error_text(errno);
}


}  // namespace tarvo::platform::guard_folders

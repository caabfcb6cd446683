// Folder marks of an unprivileged fanotify instance: each folder marked
// through the descriptor it was opened by, keyed as the kernel's events
// name it, and a mark on a memory file that proves later the instance is
// the one that held the marks all along.

#include "platform/confinement/folder_marks.hpp"

#include "platform/confinement/guard_folders.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <sys/fanotify.h>
#include <sys/mman.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace tarvo::platform {

namespace {

constexpr const char* kMostMarksFile = "/proc/sys/fs/fanotify/max_user_marks";
constexpr std::size_t kMostFolders = 65536;

// What a command can do to a folder's entries that the guard must see, and
// the folder's own removal; of its sub-folders too, and of every entry in
// it, not only of the folder.
constexpr std::uint64_t kFolderEvents = FAN_CREATE | FAN_MOVED_TO | FAN_MOVED_FROM | FAN_DELETE | FAN_CLOSE_WRITE |
                                        FAN_MODIFY | FAN_ATTRIB | FAN_DELETE_SELF | FAN_ONDIR | FAN_EVENT_ON_CHILD;

// The sentinel's mark is for an event a memory file never has (it is never
// removed by a name); asking to take another such event off it answers
// whether the mark is there, and changes nothing.
constexpr std::uint64_t kSentinelEvents = FAN_DELETE_SELF;
constexpr std::uint64_t kSentinelAsked = FAN_MOVE_SELF;

// A handle that only names an inode, as fanotify's events do, also where
// the file system gives none to open it by; the system's headers are older
// than the flag. Kernels before it refuse it, and give the same handle
// without it wherever they give one.
constexpr int kHandleToName = 0x200;

// Each change read at once, as many as the kernel queues in this.
constexpr std::size_t kReadBytes = 32 * 1024;

// Changes the mark of this instance on the inode open at `object`. A
// descriptor opened O_PATH is no descriptor to fanotify_mark(): it is taken
// through its link in /proc, which leads to the very inode it is open on,
// never to a name.
bool change_mark(int instance, unsigned int how, std::uint64_t mask, int object) {
  const int status = ::fcntl(object, F_GETFL);
  if (status < 0) return false;
  if ((status & O_PATH) == 0) return ::fanotify_mark(instance, how, mask, object, nullptr) == 0;
  const std::string self = "/proc/self/fd/" + std::to_string(object);
  return ::fanotify_mark(instance, how, mask, AT_FDCWD, self.c_str()) == 0;
}


}  // namespace

std::size_t folder_mark_budget() {
  std::ifstream file(kMostMarksFile);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::size_t most = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), most);
  if (error != std::errc() || end == text.data()) return 0;
  return std::min(kMostFolders, most / 4);
}

std::optional<FolderMarks> FolderMarks::make() {
  const int fd = ::fanotify_init(FAN_CLASS_NOTIF | FAN_REPORT_DFID_NAME | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY);
  if (fd < 0) return std::nullopt;
  return FolderMarks(OwnedFd(fd));
}

std::optional<FolderMarks> FolderMarks::adopt(OwnedFd fd) {
  const auto refused = [] {
    errno = EINVAL;
    return std::nullopt;
  };
  if (!fd.is_open() || !guard_folders::is_instance_of(fd.fd(), "anon_inode:[fanotify]")) return refused();
  const int status = ::fcntl(fd.fd(), F_GETFL);
  if (status < 0 || (status & O_NONBLOCK) == 0) return refused();
  // Only an instance that names entries takes renames at all: asked to
  // take them off a file it never marked, it answers that there is no
  // mark, where one that names objects alone refuses the question.
  OwnedFd probe(::memfd_create("tarvo-folder-marks-probe", MFD_CLOEXEC));
  if (!probe.is_open()) return std::nullopt;
  if (::fanotify_mark(fd.fd(), FAN_MARK_REMOVE, FAN_RENAME, probe.fd(), nullptr) == 0 || errno != ENOENT) {
    return refused();
  }
  return FolderMarks(std::move(fd));
}

std::optional<std::string> FolderMarks::key_of(int folder) {
  struct statfs system {};
  if (::fstatfs(folder, &system) != 0) return std::nullopt;
  struct {
    file_handle head;
    unsigned char bytes[MAX_HANDLE_SZ];
  } handle{};
  int mount = 0;
  const auto name = [&](int flags) {
    handle.head.handle_bytes = MAX_HANDLE_SZ;
    return ::name_to_handle_at(folder, "", &handle.head, &mount, AT_EMPTY_PATH | flags);
  };
  if (name(kHandleToName) != 0 && (errno != EINVAL || name(0) != 0)) return std::nullopt;
  // As the events have it: the file system id, the handle's type, its bytes.
  std::string key(sizeof system.f_fsid + sizeof handle.head.handle_type + handle.head.handle_bytes, '\0');
  std::memcpy(key.data(), &system.f_fsid, sizeof system.f_fsid);
  std::memcpy(key.data() + sizeof system.f_fsid, &handle.head.handle_type, sizeof handle.head.handle_type);
  std::memcpy(key.data() + sizeof system.f_fsid + sizeof handle.head.handle_type, handle.head.f_handle,
              handle.head.handle_bytes);
  return key;
}

std::optional<std::string> FolderMarks::mark(int folder) {
  auto key = key_of(folder);
  if (!key || !change_mark(fd_.fd(), FAN_MARK_ADD | FAN_MARK_ONLYDIR, kFolderEvents, folder)) return std::nullopt;
  return key;
}

bool FolderMarks::read_queued(const FolderChange& each) {
  alignas(fanotify_event_metadata) std::byte buffer[kReadBytes];
  while (true) {
    const ssize_t got = ::read(fd_.fd(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno == EAGAIN;
    if (got == 0) return true;
    if (!tell_folder_changes(std::span<const std::byte>(buffer, static_cast<std::size_t>(got)), each)) return false;
  }
}

bool FolderMarks::mark_sentinel(int file) { return change_mark(fd_.fd(), FAN_MARK_ADD, kSentinelEvents, file); }

bool FolderMarks::holds_sentinel(int file) const {
  return change_mark(fd_.fd(), FAN_MARK_REMOVE, kSentinelAsked, file);
}

}  // namespace tarvo::platform

#pragma once

// Folders of the repository guard's roots as it opens, lists and removes
// them: by descriptors that never follow a link, at any depth (a path too
// long for one call is opened a stretch at a time), and what it takes
// removed only as the command's own.

#include "platform/confinement/repository_guard.hpp"
#include "platform/owned_fd.hpp"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace tarvo::platform::guard_folders {

// Every way an entry comes to be in a folder (made there: a folder, a file,
// a link, a device, a hard link; or renamed there), and every way one there
// changes what git's test reads of it: written in place (a HEAD rewritten
// from junk to a reference), its mode changed (a file "objects" made
// executable). A folder is watched through the descriptor it was opened
// by, never by a name a link may stand at.
inline constexpr std::uint32_t kArrivals = IN_CREATE | IN_MOVED_TO;
inline constexpr std::uint32_t kChanges = IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB;
inline constexpr std::uint32_t kWatchedEvents = kArrivals | kChanges | IN_ONLYDIR | IN_EXCL_UNLINK;

// A removal deeper than this is said to have failed: the entry stays under
// its hidden name.
inline constexpr std::size_t kRemovalDepth = 512;

std::string error_text(int error);

// A folder's lexically normal text without a separator at its end, as
// the roots are looked up by.
std::string normal_text(const std::filesystem::path& folder);

// A folder opened by a path in which no component may be a link: a command
// that swapped a folder on the way for a link cannot lead the guard out of
// its roots. A path longer than the kernel takes in one call (a folder
// thousands of levels deep) is opened a stretch at a time.
OwnedFd open_folder(const std::filesystem::path& path, int flags);

// Each entry of an open folder but "." and "..", with its type as the
// folder gives it (DT_UNKNOWN where it gives none).
template <typename Visit>
bool for_each_entry(int folder, Visit&& visit) {
  alignas(8) char buffer[32 * 1024];
  while (true) {
    const long got = ::syscall(SYS_getdents64, folder, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    for (long at = 0; at < got;) {
      struct Entry {
        ino64_t inode;
        off64_t offset;
        unsigned short length;
        unsigned char type;
        char name[];
      };
      const auto* entry = reinterpret_cast<const Entry*>(buffer + at);
      at += entry->length;
      const char* name = entry->name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      visit(std::string_view(name), entry->type);
    }
  }
}

bool is_folder_at(int folder, const std::string& name);

// Whether `fd` is the kernel's instance of the kind its link names
// ("anon_inode:inotify", "anon_inode:[fanotify]").
bool is_instance_of(int fd, std::string_view link);

// Runs `change` in a folder of the command's that it left unwritable (chmod
// 555 .), writable for that long and as it was again after it; a folder of
// anyone else's is not changed.
template <typename Change>
int in_writable_folder(int folder, uid_t account, Change&& change) {
  int done = change();
  if (done == 0 || (errno != EACCES && errno != EPERM)) return done;
  const int error = errno;
  struct stat status {};
  const std::string self = "/proc/self/fd/" + std::to_string(folder);
  if (::fstat(folder, &status) != 0 || status.st_uid != account ||
      ::chmod(self.c_str(), (status.st_mode & 07777) | S_IRWXU) != 0) {
    errno = error;
    return done;
  }
  done = change();
  const int again = errno;
  (void)::chmod(self.c_str(), status.st_mode & 07777);
  errno = again;
  return done;
}

// A folder of ours that the command left without the owner's rights (a
// 0555 ".git") gets them back before anything in it is touched; a folder
// of anyone else's is not changed.
bool make_folder_ours(int parent, const std::string& name, uid_t account);

// Whether `name` in `parent` and everything below it is the command's
// alone: made by its account during its run (a second name of a file
// loses nothing when it goes, whoever made the file). Without a birth time
// nothing says so.
bool commands_alone(int parent, const std::string& name, const CommandMark& mark, std::size_t depth);

// Removes `name` in `parent` and all below it; the reason when something
// stays.
std::string remove_tree(int parent, const std::string& name, uid_t account, std::size_t depth);

}  // namespace tarvo::platform::guard_folders

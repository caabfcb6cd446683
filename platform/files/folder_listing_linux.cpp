/*
 * Reads a folder through one open directory stream and looks up each name relative to that
 * stream's descriptor, collecting the results in a vector. OpenFolder holds the stream, so every
 * way out of list_folder closes it.
 */
#include "platform/files/folder_listing.hpp"

#include "common/os_error.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace tarvo::platform {

namespace {

// Sole owner of the stream. Copying is deleted because two owners would call closedir twice on the
// same DIR.
class OpenFolder {
 public:
  explicit OpenFolder(DIR* dir) : dir_(dir) {}
  ~OpenFolder() {
    if (dir_ != nullptr) ::closedir(dir_);
  }
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;
  DIR* get() const { return dir_; }

 private:
  DIR* dir_;
};

}  // namespace

tl::expected<std::vector<FolderEntry>, std::string> list_folder(const std::filesystem::path& folder) {
  OpenFolder dir(::opendir(folder.c_str()));
  if (dir.get() == nullptr) return tl::unexpected(common::os_error_text(errno));
  // Borrowed from the stream: closedir closes it, so it must not be closed separately.
  const int dir_fd = ::dirfd(dir.get());
  std::vector<FolderEntry> entries;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      // A failure part-way through ends the listing with what was read.
      break;
    }
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    struct stat info {};
    // Looking up by descriptor keeps to the opened folder even if its path is renamed during the
    // walk. The name points into readdir's buffer and is copied into the entry before the next
    // read.
    if (::fstatat(dir_fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    entries.push_back(FolderEntry{name, S_ISDIR(info.st_mode), static_cast<std::uint64_t>(info.st_size),
                                  static_cast<std::int64_t>(info.st_mtim.tv_sec)});
  }
  return entries;
}

}  // namespace tarvo::platform

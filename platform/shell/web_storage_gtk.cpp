// WebKit keeps its website data under <XDG data>/<program name> and its
// caches under <XDG cache>/<program name>, both named as GLib names them.

#include "platform/shell/web_storage.hpp"

#include "platform/session/known_folders.hpp"

#include <glib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <system_error>

namespace tarvo::platform {

namespace {

namespace fs = std::filesystem;

constexpr mode_t kPrivateFileMode = 0600;
constexpr mode_t kPrivateFolderMode = 0700;

// Sets exactly `mode`: the mask 07777 takes in the setuid, setgid and sticky bits, so a folder at
// 02700 is put back to 0700. An entry that lstat cannot read, such as a file deleted since it was
// listed, counts as done. chmod follows links, so the caller passes only what symlink_status
// called a folder or a regular file.
tl::expected<void, std::string> narrow(const fs::path& path, mode_t mode) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0 || (status.st_mode & 07777) == mode) return {};
  if (::chmod(path.c_str(), mode) != 0) return tl::unexpected(fmt::format("{}: {}", path.string(), std::strerror(errno)));
  return {};
}

tl::expected<void, std::string> make_private(const fs::path& folder) {
  if (auto made = create_private_folder(folder); !made) {
    return tl::unexpected(fmt::format("{}: {}", folder.string(), made.error().message()));
  }
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, fs::directory_options::none, error), end; !error && it != end;
       it.increment(error)) {
    const auto type = it->symlink_status(error).type();
    // The folder is narrowed before the next increment opens it, so one that lacked its owner's
    // read or search bit can still be walked.
    if (type == fs::file_type::directory) {
      if (auto narrowed = narrow(it->path(), kPrivateFolderMode); !narrowed) return narrowed;
    } else if (type == fs::file_type::regular) {
      if (auto narrowed = narrow(it->path(), kPrivateFileMode); !narrowed) return narrowed;
    }
  }
  if (error) return tl::unexpected(fmt::format("{}: {}", folder.string(), error.message()));
  return {};
}

}  // namespace

tl::expected<void, std::string> make_web_storage_private() {
  const char* name = g_get_prgname();
  // Without a name the join below would give the base folder itself, and everything the user keeps
  // there would be changed.
  if (name == nullptr || *name == '\0') return {};
  for (const char* base : {g_get_user_data_dir(), g_get_user_cache_dir()}) {
    if (auto made = make_private(fs::path(base) / name); !made) return made;
  }
  return {};
}

}  // namespace tarvo::platform

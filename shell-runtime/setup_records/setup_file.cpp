#include "shell-runtime/setup_records/setup_file.hpp"

#include <sys/stat.h>
#include <time.h>

#include <array>
#include <cerrno>
#include <mutex>

namespace tarvo::shell_runtime {
namespace {

// What lstat says of a file: equal stamps on a file that had settled before
// it was read mean the same bytes.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};

  bool operator==(const FileStamp& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
           changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
  }
};

FileStamp stamp_of(const struct stat& status) {
  return {status.st_dev, status.st_ino, status.st_size, status.st_mtim, status.st_ctim};
}

// A file whose last change is this recent may still change within the same
// timestamp tick without its stamp showing it, so it is read again each
// time. Where the file system keeps whole seconds only, the window is two.
bool settled(const FileStamp& stamp) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const long long window_ns = stamp.changed.tv_nsec == 0 && stamp.modified.tv_nsec == 0 ? 2'000'000'000LL : 50'000'000LL;
  const auto ns = [](const timespec& at) { return static_cast<long long>(at.tv_sec) * 1'000'000'000LL + at.tv_nsec; };
  return ns(now) - ns(stamp.changed) > window_ns && ns(now) - ns(stamp.modified) > window_ns;
}

struct CachedFile {
  std::filesystem::path path;
  FileStamp stamp;
  std::string bytes;
};

// The runner reads the same few files before every command; a settled file
// whose stamp is unchanged is not read again.
struct SetupFileCache {
  std::mutex mutex;
  std::array<CachedFile, 8> files;
  std::size_t next = 0;
};

SetupFileCache& cache() {
  static SetupFileCache instance;
  return instance;
}

tl::expected<std::optional<std::string>, common::FileReadError> read_afresh(const std::filesystem::path& path,
                                                                             std::optional<FileStamp>& stamp) {
  auto file = common::OpenRegularFile::open_no_follow(path);
  if (!file) {
    if (file.error().missing() || file.error().os_error == ENOTDIR) return std::optional<std::string>();
    return tl::unexpected(std::move(file).error());
  }
  auto bytes = file->read_up_to(kSetupFileLimit + 1);
  if (!bytes) return tl::unexpected(std::move(bytes).error());
  if (bytes->size() > kSetupFileLimit) {
    return tl::unexpected(common::FileReadError{EFBIG, "the file is larger than " + std::to_string(kSetupFileLimit) +
                                                           " bytes"});
  }
  // The stamp of what was read, taken after the read: a change during it
  // leaves a stamp that the next lstat no longer matches.
  struct stat status {};
  if (::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
      static_cast<std::size_t>(status.st_size) == bytes->size()) {
    stamp = stamp_of(status);
  }
  return std::optional<std::string>(std::move(*bytes));
}

}  // namespace

tl::expected<std::optional<std::string>, common::FileReadError> read_setup_file(const std::filesystem::path& path) {
  struct stat before {};
  const bool regular = ::lstat(path.c_str(), &before) == 0 && S_ISREG(before.st_mode);
  if (regular) {
    const FileStamp stamp = stamp_of(before);
    SetupFileCache& files = cache();
    std::lock_guard lock(files.mutex);
    for (const CachedFile& cached : files.files) {
      if (cached.path.native() == path.native() && cached.stamp == stamp && settled(stamp)) return std::optional<std::string>(cached.bytes);
    }
  }
  std::optional<FileStamp> stamp;
  auto bytes = read_afresh(path, stamp);
  if (bytes && *bytes && stamp && settled(*stamp) && (!regular || stamp_of(before) == *stamp)) {
    SetupFileCache& files = cache();
    std::lock_guard lock(files.mutex);
    CachedFile* slot = nullptr;
    for (CachedFile& cached : files.files) {
      if (cached.path.native() == path.native()) slot = &cached;
    }
    if (slot == nullptr) {
      slot = &files.files[files.next];
      files.next = (files.next + 1) % files.files.size();
    }
    *slot = CachedFile{path, *stamp, **bytes};
  }
  return bytes;
}

}  // namespace tarvo::shell_runtime

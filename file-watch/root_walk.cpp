// The root walk over opendir/readdir with the file type the directory entry
// carries, so listing a folder costs no metadata read per entry.

#include "file-watch/root_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <memory>
#include <vector>

namespace tarvo::file_watch {
namespace {

// Closing the stream also closes the descriptor that dirfd returns for it, so that descriptor must
// not be closed separately.
struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

enum class Kind { File, Dir, Other };

Kind kind_of(int dir_fd, const dirent& entry) {
  switch (entry.d_type) {
    case DT_REG:
      return Kind::File;
    case DT_DIR:
      return Kind::Dir;
    case DT_UNKNOWN:
      break;
    default:
      return Kind::Other;
  }
  // Reached only for DT_UNKNOWN, when the file system gives no type. Links are not followed here
  // either, and an entry that vanished since it was listed becomes Other instead of an error.
  struct stat info {};
  if (::fstatat(dir_fd, entry.d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) return Kind::Other;
  if (S_ISREG(info.st_mode)) return Kind::File;
  if (S_ISDIR(info.st_mode)) return Kind::Dir;
  return Kind::Other;
}

WalkError folder_error(const std::filesystem::path& path, int error) {
  return {path, fmt::format("cannot read folder {}: {}", path.native(), std::strerror(error))};
}

class Walker {
 public:
  Walker(std::optional<std::uint32_t> max_depth, const ExtensionSet& extensions, const WalkVisitor& visitor,
         std::map<std::string, std::uint64_t>& skipped_by_type)
      : max_depth_(max_depth), extensions_(extensions), visitor_(visitor), skipped_by_type_(skipped_by_type) {}

  // False when the visitor stopped the walk.
  bool walk(const std::filesystem::path& folder, std::uint32_t depth, WalkSummary* summary) {
    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
    // The visitor decides: true gives up this folder alone and the walk goes on with its siblings,
    // false ends the whole walk.
    if (!dir) return visitor_.on_error(folder_error(folder, errno));
    if (summary) summary->root_listed = true;
    const int fd = ::dirfd(dir.get());
    while (true) {
      // readdir returns null both at the end and on failure, and only errno tells them apart. It
      // is cleared on each pass because the calls made for the previous entry may have set it.
      errno = 0;
      const dirent* entry = ::readdir(dir.get());
      if (!entry) {
        if (errno != 0) return visitor_.on_error(folder_error(folder, errno));
        return true;
      }
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (summary) ++summary->root_entries;
      // With a limit of 1, a folder in the root has depth 0 + 1 and is reported and opened, but
      // its own entries have depth 2 and are passed over. Skipping instead of returning lets
      // root_entries count the whole root even at limit 0.
      if (max_depth_ && depth + 1 > *max_depth_) continue;
      const Kind kind = kind_of(fd, *entry);
      WalkEntry walk_entry{folder / std::string(name), kind == Kind::Dir, kind == Kind::Other};
      if (is_excluded_entry(walk_entry, extensions_)) {
        if (kind == Kind::File && is_skipped_by_type(walk_entry, extensions_)) {
          ++skipped_by_type_[file_extension(std::string(name)).value_or("")];
        }
        continue;
      }
      switch (kind) {
        case Kind::File:
          if (!visitor_.on_file(walk_entry.path)) return false;
          break;
        case Kind::Dir:
          if (!visitor_.on_other()) return false;
          // The null summary keeps the root's fields from being changed by subfolders. Each level
          // keeps its folder open while it descends.
          if (!walk(walk_entry.path, depth + 1, nullptr)) return false;
          break;
        case Kind::Other:
          if (!visitor_.on_other()) return false;
          break;
      }
    }
  }

 private:
  std::optional<std::uint32_t> max_depth_;
  const ExtensionSet& extensions_;
  const WalkVisitor& visitor_;
  std::map<std::string, std::uint64_t>& skipped_by_type_;
};

}  // namespace

WalkSummary walk_root(const std::filesystem::path& root, std::optional<std::uint32_t> max_depth,
                      const ExtensionSet& extensions, const WalkVisitor& visitor) {
  WalkSummary summary;
  // An excluded root leaves root_listed false, which tells it apart from an empty root that was
  // read.
  if (is_excluded_entry(WalkEntry{root, true, false}, extensions)) return summary;
  Walker walker(max_depth, extensions, visitor, summary.skipped_by_type);
  summary.stopped = !walker.walk(root, 0, &summary);
  return summary;
}

}  // namespace tarvo::file_watch

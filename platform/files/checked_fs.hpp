#pragma once

// Checked file access for a program that installs trees it has verified:
// every path is an absolute path of plain folders on a local file system,
// opened one folder at a time relative to the folder above it and held open,
// so that what was checked is what is used. Entries are then reached only
// through the held descriptors, never by path again.

#include "platform/owned_fd.hpp"

#include <sys/types.h>
#include <tl/expected.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::platform {

inline constexpr std::string_view kPathNotAbsolute = "path must be absolute and lexical";
inline constexpr std::string_view kNotLocalDrive = "expected local drive path";
inline constexpr std::string_view kInvalidParentComponent = "invalid parent path component";
inline constexpr std::string_view kWritableByOthers = "component path is writable by other users";
inline constexpr std::string_view kChainMoved = "component path changed while in use";
inline constexpr std::string_view kDirectoryNotFound = "component directory not found";
inline constexpr std::string_view kNotPlainDirectoryHandle = "expected a plain directory handle";
inline constexpr std::string_view kNotPlainSlot = "component slot is not a plain directory";
inline constexpr std::string_view kNotPlainFile = "expected a plain file";
inline constexpr std::string_view kNotUnlinkedFile = "expected an unlinked plain file";

struct CheckedFsError {
  // One of the texts above, or the system's text "<description> (os error N)".
  std::string text;
  // The errno of a failing system call; 0 for the fixed texts.
  int os_error = 0;

  const std::string& message() const { return text; }
  static CheckedFsError fixed(std::string_view text) { return {std::string(text), 0}; }
  static CheckedFsError system(int error_number);
};

template <class T>
using Checked = tl::expected<T, CheckedFsError>;

// The folders of a path from "/" down to its last folder, each held open.
class HeldChain {
 public:
  // The path as the kernel names the last folder (/proc/self/fd).
  const std::string& canonical() const { return canonical_; }
  int fd() const { return folders_.back().fd.fd(); }
  dev_t device() const { return folders_.back().device; }

  // Fails with "component path changed while in use" unless every held
  // folder is still the entry of its name in the folder above it: renames
  // and replacements are not blocked on Linux, so they are looked for before
  // anything is published by a rename.
  Checked<void> check_in_place() const;

 private:
  friend Checked<HeldChain> open_parent_chain(std::string_view path);
  struct Folder {
    OwnedFd fd;
    std::string name;  // empty for "/"
    dev_t device;
    ino_t inode;
  };
  std::string canonical_;
  std::vector<Folder> folders_;
};

// The path is split at "/" ("." and repeated separators ignored, ".." and
// relative paths refused), each name checked and opened under the folder
// above without following a symbolic link or crossing a mount point. Every
// folder must be owned by root or the running user and writable by no one
// else (unless it is sticky), and the file system must be local (not NFS,
// SMB or FUSE).
Checked<HeldChain> open_parent_chain(std::string_view path);

enum class SlotState { absent, plain_directory };

// What `name` in the folder is, not following a link: absent, a plain
// folder, or the error "component slot is not a plain directory".
Checked<SlotState> slot_state(int folder, const std::string& name);

// A plain folder held open; "component directory not found" when absent.
Checked<OwnedFd> open_plain_directory(int folder, const std::string& name);

// A regular file with exactly one link, opened for reading without
// blocking (a FIFO or device is never opened).
Checked<OwnedFd> open_plain_file(int folder, const std::string& name);

// True when the open file or folder carries an extended attribute of the
// user namespace (what other systems keep as named streams).
Checked<bool> has_named_streams(int fd);

// The size and identity of an open descriptor.
struct OpenStatus {
  uint64_t size;
  dev_t device;
  ino_t inode;
};
Checked<OpenStatus> open_status(int fd);

// One entry of a folder, as listed and then looked at without following it.
enum class EntryKind { file, directory, other };
struct EntryStatus {
  EntryKind kind;
  uint64_t size;
  dev_t device;
};
Checked<EntryStatus> entry_status(int folder, const std::string& name);

// The names in a folder ("." and ".." left out), one at a time, in the order
// the file system returns them.
class FolderListing {
 public:
  static Checked<FolderListing> open(int folder);
  FolderListing(FolderListing&& other) noexcept;
  FolderListing& operator=(FolderListing&&) = delete;
  FolderListing(const FolderListing&) = delete;
  ~FolderListing();

  // The next name, nullopt at the end.
  Checked<std::optional<std::string>> next();

 private:
  explicit FolderListing(void* stream) : stream_(stream) {}
  void* stream_;
};

// Renames within one held folder, never over an existing entry; the chain
// is checked in place first.
Checked<void> rename_no_replace(const HeldChain& parent, const std::string& from, const std::string& to);

// A new folder (mode 0755 before the umask); fails when the name exists.
Checked<void> create_directory(int folder, const std::string& name);
// A new empty file, closed at once; fails when the name exists.
Checked<void> create_empty_file(int folder, const std::string& name);
Checked<void> remove_file(int folder, const std::string& name);
Checked<void> remove_directory(int folder, const std::string& name);

}  // namespace tarvo::platform

#pragma once

// What a walk or a snapshot needs to know of one directory entry without
// opening it: its kind (a link is reported as a link, never followed), its
// size and its modification and birth times. Reading the status never
// blocks, whatever the entry is (a FIFO or a device included).

#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tarvo::platform {

enum class FileKind { Regular, Directory, Link, Other };

// A point on the wall clock: whole seconds since 1970-01-01T00:00:00Z
// (negative before it) and the nanoseconds within that second.
struct FileTime {
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;

  bool operator==(const FileTime&) const = default;
};

struct FileStatus {
  FileKind kind = FileKind::Other;
  std::uint64_t size = 0;
  FileTime modified;
  // The birth time, when the file system records one.
  std::optional<FileTime> born;
  // The file system the entry lives on, and which mount of it, when the
  // system tells: a folder that is a mount point has another mount than the
  // folder holding it (a bind mount of the same device included).
  std::uint64_t device = 0;
  std::optional<std::uint64_t> mount_id;
};

// The status of the entry itself (a link is not followed). Fails with the
// system's text, "{path}: {error}"; `missing` tells "nothing by that name"
// apart from every other failure.
struct FileStatusError {
  bool missing = false;
  std::string message;
};
tl::expected<FileStatus, FileStatusError> read_file_status(const std::filesystem::path& path);

// Whether the folder lies on one of the kernel's pseudo file systems (proc,
// sysfs, devtmpfs and the like under /dev, cgroups, debugfs, tracefs,
// securityfs, configfs...), which hold the system's state rather than files
// of the user's and answer a reader with "Permission denied" at every turn.
// False when the folder cannot be asked.
bool is_pseudo_file_system(const std::filesystem::path& folder);

// Whether the folder lies on a mount that takes no writes: mounted
// read-only, a read-only bind mount, or a disk the kernel made read-only
// after an error of its own, which may still call itself writable and is
// asked by making an unnamed file in the folder (gone again at once).
// False when the folder cannot be asked.
bool is_read_only_file_system(const std::filesystem::path& folder);

}  // namespace tarvo::platform

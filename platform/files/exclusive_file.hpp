#pragma once

// A file opened for reading and writing by one holder at a time: an
// existing regular file (never created here, never reached through a
// symbolic link in its last place) under an exclusive flock taken without
// waiting. Another process that takes the same lock is refused while it is
// held; the lock ends when the holder closes the file.
//
// The access of a file (owner, group, mode and POSIX access ACL) can be
// copied onto another file, so that a file that replaces it by a rename
// keeps who may use it.

#include "platform/owned_fd.hpp"

#include <sys/stat.h>
#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tarvo::platform {

struct ExclusiveOpenError {
  enum class Kind {
    kMissing,     // nothing by that name, or a folder of the path is missing
    kNotRegular,  // a folder, a symbolic link, a FIFO or a device
    kRefused,     // held by another opener, access denied, any other failure
  };
  Kind kind = Kind::kRefused;
  // The system's text, "Resource temporarily unavailable (os error 11)".
  std::string text;
};

class ExclusiveFile {
 public:
  static tl::expected<ExclusiveFile, ExclusiveOpenError> open(const std::filesystem::path& path);

  int fd() const { return fd_.fd(); }
  // The status of the open file; the system's text on failure.
  tl::expected<struct stat, std::string> status() const;
  // Every byte from the start of the file.
  tl::expected<std::string, std::string> read_all() const;
  // Writes all of `bytes` at `offset`.
  tl::expected<void, std::string> write_at(std::uint64_t offset, std::string_view bytes) const;
  // Sets the file's length; a shorter one drops the tail.
  tl::expected<void, std::string> resize(std::uint64_t length) const;
  // Flushes data and metadata to disk.
  tl::expected<void, std::string> flush() const;

 private:
  explicit ExclusiveFile(OwnedFd fd) : fd_(std::move(fd)) {}
  OwnedFd fd_;
};

struct AccessCopyError {
  // The owner or group could not be given to the copy (only root may give a
  // file away): the copy would not be the same file for its users.
  bool owner_refused = false;
  std::string text;
};

// Gives `to` the owner, group, permission bits and access ACL of `from`.
tl::expected<void, AccessCopyError> copy_file_access(int from, int to);

}  // namespace tarvo::platform

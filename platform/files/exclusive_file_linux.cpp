// Linux has no open mode that keeps every other opener out; an exclusive
// flock is the lock the file tools share. The open itself never blocks and
// never acts on a device: it is non-blocking until the file is known to be a
// regular file.

#include "platform/files/exclusive_file.hpp"

#include "common/os_error.hpp"

#include <fcntl.h>
#include <sys/acl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tarvo::platform {
namespace {

constexpr std::size_t kReadPiece = std::size_t{1} << 16;
// Linux moves a little under 2 GiB in one write call, so larger buffers go out in pieces below
// that limit; 2.5 GiB takes at least three calls.
constexpr std::size_t kMaxWrite = std::size_t{1} << 30;

std::string last_error() { return common::os_error_text(errno); }

tl::unexpected<ExclusiveOpenError> open_failure(ExclusiveOpenError::Kind kind, int error) {
  return tl::unexpected(ExclusiveOpenError{kind, common::os_error_text(error)});
}

}  // namespace

// Each check narrows what the descriptor may be before the lock is tried, and the object is built
// only once the lock is held, so every ExclusiveFile returned here starts out locked.
tl::expected<ExclusiveFile, ExclusiveOpenError> ExclusiveFile::open(const std::filesystem::path& path) {
  using Kind = ExclusiveOpenError::Kind;
  OwnedFd fd(::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.is_open()) {
    const int error = errno;
    // With O_NOFOLLOW a symbolic link in the last place gives ELOOP, and a folder opened for
    // writing gives EISDIR. A FIFO can open without error and is caught by the S_ISREG test.
    if (error == ELOOP || error == EISDIR) return open_failure(Kind::kNotRegular, error);
    if (error == ENOENT) return open_failure(Kind::kMissing, error);
    return open_failure(Kind::kRefused, error);
  }
  struct stat info {};
  if (::fstat(fd.fd(), &info) != 0) return open_failure(Kind::kRefused, errno);
  // fstat succeeded, so errno holds nothing useful here; ENXIO supplies the error text instead.
  if (!S_ISREG(info.st_mode)) return open_failure(Kind::kNotRegular, ENXIO);
  const int flags = ::fcntl(fd.fd(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.fd(), F_SETFL, flags & ~O_NONBLOCK) != 0) return open_failure(Kind::kRefused, errno);
  // A lock held elsewhere fails at once with EWOULDBLOCK and ends as kRefused; only an interrupted
  // call is retried.
  while (::flock(fd.fd(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) return open_failure(Kind::kRefused, errno);
  }
  return ExclusiveFile(std::move(fd));
}

tl::expected<struct stat, std::string> ExclusiveFile::status() const {
  struct stat info {};
  if (::fstat(fd(), &info) != 0) return tl::unexpected(last_error());
  return info;
}

tl::expected<std::string, std::string> ExclusiveFile::read_all() const {
  std::string bytes;
  std::uint64_t offset = 0;
  while (true) {
    // The buffer grows ahead of each read and is trimmed at the end. If reads fill their pieces, a
    // 100000-byte file yields 65536 bytes, then 34464, then 0, and the final resize cuts 165536
    // back to 100000. A short read is not taken as the end; only 0 is.
    bytes.resize(offset + kReadPiece);
    const ssize_t got = ::pread(fd(), bytes.data() + offset, kReadPiece, static_cast<off_t>(offset));
    if (got < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(last_error());
    }
    if (got == 0) break;
    offset += static_cast<std::uint64_t>(got);
  }
  bytes.resize(offset);
  return bytes;
}

tl::expected<void, std::string> ExclusiveFile::write_at(std::uint64_t offset, std::string_view bytes) const {
  // A short write continues from the first unwritten byte. Empty input succeeds without a system
  // call, and a failure midway leaves the earlier pieces written.
  while (!bytes.empty()) {
    const ssize_t written =
        ::pwrite(fd(), bytes.data(), std::min(bytes.size(), kMaxWrite), static_cast<off_t>(offset));
    if (written < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(last_error());
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
    offset += static_cast<std::uint64_t>(written);
  }
  return {};
}

tl::expected<void, std::string> ExclusiveFile::resize(std::uint64_t length) const {
  while (::ftruncate(fd(), static_cast<off_t>(length)) != 0) {
    if (errno != EINTR) return tl::unexpected(last_error());
  }
  return {};
}

tl::expected<void, std::string> ExclusiveFile::flush() const {
  if (::fsync(fd()) != 0) return tl::unexpected(last_error());
  return {};
}

// The steps are not undone on failure, so `to` may be left with the new owner but its old ACL or
// mode.
tl::expected<void, AccessCopyError> copy_file_access(int from, int to) {
  struct stat source {};
  struct stat target {};
  if (::fstat(from, &source) != 0 || ::fstat(to, &target) != 0) {
    return tl::unexpected(AccessCopyError{false, last_error()});
  }
  // Skipped when both ids already match. It precedes the mode change because a change of owner can
  // clear the set-id bits, which fchmod then restores.
  if ((source.st_uid != target.st_uid || source.st_gid != target.st_gid) &&
      ::fchown(to, source.st_uid, source.st_gid) != 0) {
    const bool refused = errno == EPERM;
    return tl::unexpected(AccessCopyError{refused, last_error()});
  }
  acl_t acl = ::acl_get_fd(from);
  if (acl == nullptr) {
    // A file system without ACLs keeps nothing beyond the mode.
    if (errno != ENOTSUP) return tl::unexpected(AccessCopyError{false, last_error()});
  } else {
    const int set = ::acl_set_fd(to, acl);
    // Saved before acl_free, which may overwrite errno.
    const int error = errno;
    ::acl_free(acl);
    if (set != 0) return tl::unexpected(AccessCopyError{false, common::os_error_text(error)});
  }
  // After the ACL: the mode carries the set-id and sticky bits it lacks.
  if (::fchmod(to, source.st_mode & 07777) != 0) return tl::unexpected(AccessCopyError{false, last_error()});
  return {};
}

}  // namespace tarvo::platform

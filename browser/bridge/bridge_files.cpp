/*
 * Reads a whole file into memory under a byte limit. Both readers go the same way: open_regular
 * hands over a descriptor already known to be a regular file, and read_up_to drains it up to a
 * cap. Each asks for one byte more than it accepts, so a file that is too large shows itself
 * without being read to its end. read_json_file turns every failure into nothing, while
 * read_bridge_file keeps the reason as a BrowserError.
 */
#include "browser/bridge/bridge_files.hpp"

#include "common/json/json_reader.hpp"
#include "platform/owned_fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarvo::browser {
namespace {

// Up to `limit` bytes of the open file, or the errno of a failed read.
tl::expected<std::string, int> read_up_to(int fd, std::size_t limit) {
  std::string bytes;
  char chunk[65536];
  while (bytes.size() < limit) {
    const ssize_t got = ::read(fd, chunk, std::min(sizeof chunk, limit - bytes.size()));
    // A signal can interrupt the read before a byte has come, so EINTR tries again. A short read
    // only means another round; 0 is the end of the file.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return tl::unexpected(errno);
    if (got == 0) break;
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
  return bytes;
}

// A regular file opened without following a link at its name; the errno
// otherwise, ELOOP for a link and EISDIR for anything that is not a file.
tl::expected<platform::OwnedFd, int> open_regular(const std::filesystem::path& path) {
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer. The type is then checked
  // on the descriptor, not the path, so the file judged is the file read even if the name is
  // replaced meanwhile.
  platform::OwnedFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd.is_open()) return tl::unexpected(errno);
  struct stat info {};
  if (::fstat(fd.fd(), &info) != 0) return tl::unexpected(errno);
  if (!S_ISREG(info.st_mode)) return tl::unexpected(EISDIR);
  return fd;
}

std::optional<BrowserError> stopped(const CallLimits& limits) {
  if (limits.cancelled()) return BrowserError::cancelled();
  if (limits.passed()) return BrowserError::timeout("read deadline");
  return std::nullopt;
}

}  // namespace

std::optional<nlohmann::json> read_json_file(const std::filesystem::path& path) {
  auto fd = open_regular(path);
  if (!fd) return std::nullopt;
  auto bytes = read_up_to(fd->fd(), kBrowserJsonFileLimit + 1);
  if (!bytes || bytes->size() > kBrowserJsonFileLimit) return std::nullopt;
  common::JsonParseOptions options;
  options.duplicate_keys = common::DuplicateKeys::kKeepLast;
  auto value = common::parse_json(*bytes, options);
  if (!value) return std::nullopt;
  return std::move(*value);
}

tl::expected<std::string, BrowserError> read_bridge_file(const std::filesystem::path& path, std::size_t limit,
                                                         const CallLimits& limits) {
  if (auto stop = stopped(limits)) return tl::unexpected(*stop);
  auto fd = open_regular(path);
  if (!fd) {
    if (fd.error() == ELOOP || fd.error() == EISDIR) {
      return tl::unexpected(BrowserError::protocol("not a regular bridge file"));
    }
    return tl::unexpected(BrowserError::io(std::strerror(fd.error())));
  }
  auto bytes = read_up_to(fd->fd(), limit + 1);
  if (!bytes) return tl::unexpected(BrowserError::io(std::strerror(bytes.error())));
  // The limits are looked at before the open and again here, not between chunks: bytes that came
  // too late are dropped.
  if (auto stop = stopped(limits)) return tl::unexpected(*stop);
  if (bytes->size() > limit) return tl::unexpected(BrowserError::protocol("bridge file too large"));
  return std::move(*bytes);
}

}  // namespace tarvo::browser

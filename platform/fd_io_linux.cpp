/*
 * Loops over read, write and writev until every requested byte has moved, repeating a call that
 * fails with EINTR from the same offset and returning on another error with the earlier bytes
 * already transferred.
 */
#include "platform/fd_io.hpp"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

namespace tarvo::platform {

tl::expected<void, int> read_exact(int fd, void* out, std::size_t size) {
  auto* bytes = static_cast<char*>(out);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::read(fd, bytes + done, size - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(errno);
    }
    if (got == 0) return tl::unexpected(0);
    done += static_cast<std::size_t>(got);
  }
  return {};
}

tl::expected<void, int> write_all(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t put = ::write(fd, bytes + done, size - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(errno);
    }
    done += static_cast<std::size_t>(put);
  }
  return {};
}

tl::expected<void, int> write_all(int fd, const void* head, std::size_t head_size, const void* body,
                                  std::size_t body_size) {
  iovec pieces[2] = {{const_cast<void*>(head), head_size}, {const_cast<void*>(body), body_size}};
  iovec* next = pieces;
  int left = 2;
  while (left > 0) {
    const ssize_t put = ::writev(fd, next, left);
    if (put < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(errno);
    }
    auto written = static_cast<std::size_t>(put);
    // Steps over the pieces written in full; a half-written one is trimmed below. With a 4-byte
    // head and a 10-byte body, put = 7 leaves written = 3, so the next call sends 7 bytes from
    // body + 3. The >= also passes an empty piece, so two empty ones end the loop.
    while (left > 0 && written >= next->iov_len) {
      written -= next->iov_len;
      ++next;
      --left;
    }
    if (left > 0) {
      next->iov_base = static_cast<char*>(next->iov_base) + written;
      next->iov_len -= written;
    }
  }
  return {};
}

}  // namespace tarvo::platform

/*
 * Binds, connects and accepts Unix stream sockets and asks the kernel who the peer is. Listening
 * tries a plain bind first; only when the address is taken does it connect to the path as a client
 * to learn whether somebody answers, then remove the file and bind once more. Failures travel as
 * text or as an errno, depending on the function. Descriptors are held in OwnedFd, so an early
 * return after a failed connect still hands the socket to an owner.
 */
#include "platform/unix_socket.hpp"

#include "platform/local_socket.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace tarvo::platform {
namespace {

std::string errno_text(std::string_view what, int error) { return fmt::format("{}: {}", what, std::strerror(error)); }

tl::expected<sockaddr_un, std::string> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  // A path as long as sun_path is refused too, which leaves at least one zero byte of the cleared
  // struct as terminator. Where sun_path has 108 bytes, 107 is the longest path that passes.
  if (text.size() >= sizeof address.sun_path) return tl::unexpected(fmt::format("socket path is too long: {}", text));
  std::memcpy(address.sun_path, text.data(), text.size());
  return address;
}

}  // namespace

tl::expected<OwnedFd, std::string> listen_unix_socket(const std::filesystem::path& path, mode_t mode) {
  auto address = socket_address(path);
  if (!address) return tl::unexpected(address.error());
  auto listener = bind_local_socket(path, mode);
  if (listener) return std::move(*listener);
  if (listener.error().error_number != EADDRINUSE) return tl::unexpected(listener.error().text);
  auto answered = connect_unix_socket(path);
  // A connect error that leaves it open whether somebody listens, such as a missing permission,
  // ends here, so the file is not unlinked on a guess.
  if (!answered) return tl::unexpected(answered.error());
  if (*answered) return tl::unexpected(std::string("address in use: ") + path.string());
  struct stat info {};
  // A refused connect does not prove the file is a socket. lstat looks at the entry itself, so a
  // symbolic link is kept as well, even one that leads to a socket.
  if (::lstat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) {
    return tl::unexpected(std::string("address in use: ") + path.string());
  }
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return tl::unexpected(errno_text("remove stale socket", errno));
  auto retried = bind_local_socket(path, mode);
  if (!retried) return tl::unexpected(retried.error().text);
  return std::move(*retried);
}

std::optional<OwnedFd> accept_unix_connection(int listener) {
  for (;;) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return OwnedFd(fd);
    if (errno != EINTR) return std::nullopt;
  }
}

tl::expected<OwnedFd, int> accept_unix_connection_until_cancelled(int listener, int cancel) {
  while (true) {
    pollfd waits[2] = {{listener, POLLIN, 0}, {cancel, POLLIN, 0}};
    if (::poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(errno);
    }
    // Cancelling is looked at first and wins over a connection that is ready as well. Any event
    // counts, so a hang-up or error on `cancel` also ends the wait.
    if (waits[1].revents != 0) return tl::unexpected(ECANCELED);
    if (waits[0].revents == 0) continue;
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return OwnedFd(fd);
    // The connection that woke the poll may be gone by now; these errors go back to waiting
    // instead of ending the listener's loop.
    if (errno != EINTR && errno != ECONNABORTED && errno != EAGAIN) return tl::unexpected(errno);
  }
}

tl::expected<OwnedFd, int> try_connect_unix_socket(const std::filesystem::path& path) {
  auto address = socket_address(path);
  if (!address) return tl::unexpected(ENAMETOOLONG);
  OwnedFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.is_open()) return tl::unexpected(errno);
  if (::connect(fd.fd(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) return tl::unexpected(errno);
  return fd;
}

tl::expected<std::optional<OwnedFd>, std::string> connect_unix_socket(const std::filesystem::path& path) {
  auto address = socket_address(path);
  if (!address) return tl::unexpected(address.error());
  OwnedFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.is_open()) return tl::unexpected(errno_text("socket", errno));
  if (::connect(fd.fd(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0) {
    return std::optional<OwnedFd>(std::move(fd));
  }
  // Only these two errors mean that nobody listens. The empty optional is a success, distinct from
  // the error below, and listen_unix_socket relies on that difference.
  if (errno == ECONNREFUSED || errno == ENOENT) return std::optional<OwnedFd>();
  return tl::unexpected(errno_text("connect", errno));
}

std::optional<PeerCredentials> peer_credentials(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return std::nullopt;
  return PeerCredentials{peer.pid, peer.uid};
}

bool peer_is_this_user(int fd) {
  const auto peer = peer_credentials(fd);
  return peer && peer->uid == ::geteuid();
}

}  // namespace tarvo::platform

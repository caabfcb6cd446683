// Descriptor passing with SCM_RIGHTS on Linux: received descriptors are
// close-on-exec from the start, and every one received is owned at once.

#include "platform/descriptor_passing.hpp"

#include <cerrno>
#include <cstring>

#include <sys/socket.h>

namespace tarvo::platform {

tl::expected<void, int> send_with_descriptors(int socket, const void* bytes, std::size_t size,
                                              std::span<const int> descriptors) {
  if (size == 0 || descriptors.size() > kMostPassedDescriptors) return tl::unexpected(EINVAL);
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMostPassedDescriptors)] = {};
  iovec part{const_cast<void*>(bytes), size};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  if (!descriptors.empty()) {
    message.msg_control = control;
    message.msg_controllen = CMSG_SPACE(sizeof(int) * descriptors.size());
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int) * descriptors.size());
    std::memcpy(CMSG_DATA(header), descriptors.data(), sizeof(int) * descriptors.size());
  }
  const auto* at = static_cast<const char*>(bytes);
  std::size_t left = size;
  while (left > 0) {
    const ssize_t sent = ::sendmsg(socket, &message, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0) return tl::unexpected(errno);
    // The descriptors went with the first bytes.
    at += sent;
    left -= static_cast<std::size_t>(sent);
    part = {const_cast<char*>(at), left};
    message.msg_control = nullptr;
    message.msg_controllen = 0;
  }
  return {};
}

tl::expected<Received, int> receive_with_descriptors(int socket, void* bytes, std::size_t size, bool wait) {
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMostPassedDescriptors)] = {};
  iovec part{bytes, size};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t got = 0;
  do {
    got = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC | (wait ? 0 : MSG_DONTWAIT));
  } while (got < 0 && errno == EINTR);
  if (got < 0) return tl::unexpected(errno);
  Received received;
  received.size = static_cast<std::size_t>(got);
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
    const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < count; ++i) {
      int fd = -1;
      std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
      received.descriptors.emplace_back(fd);
    }
  }
  if ((message.msg_flags & MSG_CTRUNC) != 0) return tl::unexpected(EBADMSG);
  return received;
}

}  // namespace tarvo::platform

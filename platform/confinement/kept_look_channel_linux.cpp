// A kept look on its channel: one byte with the watch and the record
// attached, and the marks where the look has them.

#include "platform/confinement/kept_look_channel.hpp"

#include "platform/descriptor_passing.hpp"

#include <sys/socket.h>

namespace tarvo::platform {

namespace {

constexpr char kLookByte = 'K';

}  // namespace

bool send_kept_look(int channel, const KeptLook& kept) {
  if (!kept.watch.is_open() || !kept.record.is_open()) return false;
  if (kept.marks.is_open()) {
    const int descriptors[] = {kept.watch.fd(), kept.record.fd(), kept.marks.fd()};
    return send_with_descriptors(channel, &kLookByte, 1, descriptors).has_value();
  }
  const int descriptors[] = {kept.watch.fd(), kept.record.fd()};
  return send_with_descriptors(channel, &kLookByte, 1, descriptors).has_value();
}

std::optional<KeptLook> receive_kept_look(int channel, bool wait) {
  char byte = 0;
  auto received = receive_with_descriptors(channel, &byte, 1, wait);
  if (!received || received->size != 1 || byte != kLookByte || received->descriptors.size() < 2 ||
      received->descriptors.size() > 3) {
    return std::nullopt;
  }
  KeptLook look{std::move(received->descriptors[0]), std::move(received->descriptors[1]), OwnedFd()};
  if (received->descriptors.size() == 3) look.marks = std::move(received->descriptors[2]);
  return look;
}

bool is_kept_look_channel(int fd) {
  int type = 0;
  socklen_t length = sizeof type;
  return fd >= 0 && ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_STREAM;
}

}  // namespace tarvo::platform

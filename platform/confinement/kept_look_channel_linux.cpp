// A kept look on its channel: one byte with the watch, the record and the
// table of folders attached, and the marks where the look has them.

#include "platform/confinement/kept_look_channel.hpp"

#include "platform/descriptor_passing.hpp"

#include <sys/socket.h>

namespace tarvo::platform {

namespace {

constexpr char kLookByte = 'K';

}  // namespace

bool send_kept_look(int channel, const KeptLook& kept) {
  if (!kept.watch.is_open() || !kept.record.is_open() || !kept.table.is_open()) return false;
  if (kept.marks.is_open()) {
    const int descriptors[] = {kept.watch.fd(), kept.record.fd(), kept.table.fd(), kept.marks.fd()};
    return send_with_descriptors(channel, &kLookByte, 1, descriptors).has_value();
  }
  const int descriptors[] = {kept.watch.fd(), kept.record.fd(), kept.table.fd()};
  return send_with_descriptors(channel, &kLookByte, 1, descriptors).has_value();
}

std::optional<KeptLook> receive_kept_look(int channel, bool wait) {
  char byte = 0;
  auto received = receive_with_descriptors(channel, &byte, 1, wait);
  if (!received || received->size != 1 || byte != kLookByte || received->descriptors.size() < 3 ||
      received->descriptors.size() > 4) {
    return std::nullopt;
  }
  auto& given = received->descriptors;
  KeptLook look{std::move(given[0]), std::move(given[1]), OwnedFd(), std::move(given[2])};
  if (given.size() == 4) look.marks = std::move(given[3]);
  return look;
}

bool is_kept_look_channel(int fd) {
  int type = 0;
  socklen_t length = sizeof type;
  return fd >= 0 && ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_STREAM;
}

}  // namespace tarvo::platform

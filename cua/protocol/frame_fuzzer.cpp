// Feeds arbitrary bytes to the computer-use frame reader as the stream from
// the service: frames are read from a memory file until the first failure.

#include "cua/protocol/frame.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = ::memfd_create("cua-frames", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (::write(fd, data, size) == static_cast<ssize_t>(size) && ::lseek(fd, 0, SEEK_SET) == 0) {
    while (tarvo::cua::read_frame(fd)) {
    }
  }
  ::close(fd);
  return 0;
}

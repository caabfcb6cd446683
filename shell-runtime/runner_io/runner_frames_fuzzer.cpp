// Feeds arbitrary bytes to the runner's frame reader as the stream on its
// socket: messages are read from a memory file until the end or a failure.

#include "shell-runtime/runner_io/runner_frames.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = ::memfd_create("runner-frames", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (::write(fd, data, size) == static_cast<ssize_t>(size) && ::lseek(fd, 0, SEEK_SET) == 0) {
    for (;;) {
      auto message = tarvo::shell_runtime::parse_framed_message(fd);
      if (!message || !*message) break;
    }
  }
  ::close(fd);
  return 0;
}

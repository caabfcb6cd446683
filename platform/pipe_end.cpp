#include "platform/pipe_end.hpp"

#include <unistd.h>

namespace tarvo::platform {

PipeEnd& PipeEnd::operator=(PipeEnd&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void PipeEnd::reset() noexcept {
  // Not retried on EINTR: on Linux the descriptor is released either way.
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

}  // namespace tarvo::platform

#pragma once

// One end of an anonymous pipe to or from a child process, owned: the
// descriptor is closed when the owner goes away, which is how the child sees
// the end of its input.

#include <utility>

namespace tarvo::platform {

class PipeEnd {
 public:
  PipeEnd() = default;
  // Takes ownership of an open descriptor.
  explicit PipeEnd(int fd) : fd_(fd) {}
  PipeEnd(PipeEnd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  PipeEnd& operator=(PipeEnd&& other) noexcept;
  PipeEnd(const PipeEnd&) = delete;
  PipeEnd& operator=(const PipeEnd&) = delete;
  ~PipeEnd() { reset(); }

  int fd() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  // Closes the descriptor now.
  void reset() noexcept;

 private:
  int fd_ = -1;
};

}  // namespace tarvo::platform

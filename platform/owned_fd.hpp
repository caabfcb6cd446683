#pragma once

// An open file descriptor with one owner: it is closed when the owner goes
// away, so no path out of a function leaks it (a pipe end to a child, a
// folder held open while its path is in use).

#include <utility>

namespace tarvo::platform {

class OwnedFd {
 public:
  OwnedFd() = default;
  // Takes ownership of an open descriptor.
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(OwnedFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept;
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() { reset(); }

  int fd() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  // Closes the descriptor now.
  void reset() noexcept;

 private:
  int fd_ = -1;
};

}  // namespace tarvo::platform

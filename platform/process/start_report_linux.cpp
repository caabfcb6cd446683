#include "platform/process/start_report.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <string>

namespace tarvo::platform {
namespace {

std::atomic<int> report_fd{-1};

}  // namespace

int take_inherited_descriptor(std::string_view variable) {
  const std::string name(variable);
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return -1;
  const std::string_view text(value);
  int fd = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), fd);
  ::unsetenv(name.c_str());
  // The standard streams are never one; a number that names no open
  // descriptor is ignored.
  if (error != std::errc() || end != text.data() + text.size() || fd <= STDERR_FILENO) return -1;
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags < 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) != 0) return -1;
  return fd;
}

void take_start_report() {
  const int fd = take_inherited_descriptor(kStartReportFdVariable);
  if (fd >= 0) report_fd.store(fd);
}

void report_started() {
  const int fd = report_fd.exchange(-1);
  if (fd < 0) return;
  // A parent that stopped listening must not end this process with
  // SIGPIPE: the signal is held for the write and taken back if it came.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  sigset_t before;
  ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
  const char byte = 1;
  ssize_t written = -1;
  while ((written = ::write(fd, &byte, 1)) < 0 && errno == EINTR) {
  }
  if (written < 0 && errno == EPIPE && !sigismember(&before, SIGPIPE)) {
    const timespec no_wait{};
    while (::sigtimedwait(&pipe_signal, nullptr, &no_wait) == SIGPIPE) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ::close(fd);
}

}  // namespace tarvo::platform

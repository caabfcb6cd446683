#include "desktop/startup/quit_signals.hpp"

#include "common/logging/logging.hpp"
#include "common/os_error.hpp"
#include "common/concurrency/thread.hpp"
#include "desktop/startup/log_target.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarvo::desktop {

namespace {

// Written by the handler, read by the watcher thread. A pipe rather than a
// blocked signal mask, because a mask would be inherited by every child
// process the program starts.
int quit_pipe_write = -1;

void on_quit_signal(int signal_number) {
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(signal_number);
  [[maybe_unused]] const ssize_t written = ::write(quit_pipe_write, &byte, 1);
  errno = saved;
}

}  // namespace

tl::expected<void, std::string> quit_on_termination_signals(platform::Shell& shell) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return tl::unexpected(common::os_error_text(errno));
  quit_pipe_write = fds[1];

  auto watcher = common::spawn_thread("tarvo-quit-signals", 0, [&shell, read_end = fds[0]](std::stop_token) {
    unsigned char signal_number = 0;
    ssize_t got = 0;
    do {
      got = ::read(read_end, &signal_number, 1);
    } while (got < 0 && errno == EINTR);
    if (got != 1) return;
    common::logger(kLogTarget)->info("quit requested by signal {}", ::strsignal(signal_number));
    shell.quit(0);
  });
  if (!watcher) return tl::unexpected(watcher.error());
  watcher->detach();

  struct sigaction action {};
  action.sa_handler = on_quit_signal;
  action.sa_flags = SA_RESTART;
  ::sigemptyset(&action.sa_mask);
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    if (::sigaction(signal_number, &action, nullptr) != 0) return tl::unexpected(common::os_error_text(errno));
  }
  return {};
}

}  // namespace tarvo::desktop

/*
 * Holds one inherited descriptor between start-up and its hand-over, with -1 for none. Taking it
 * out swaps -1 back in, so a second call cannot receive the same descriptor.
 */
#include "shell-runtime/runner_io/kept_look_relay.hpp"

#include "platform/confinement/kept_look_channel.hpp"
#include "platform/process/start_report.hpp"

#include <atomic>

#include <sys/socket.h>
#include <unistd.h>

namespace tarvo::shell_runtime {
namespace {

std::atomic<int> channel_fd{-1};

}  // namespace

void take_kept_look_channel() {
  const int fd = platform::take_inherited_descriptor(platform::kKeptLookFdVariable);
  if (fd < 0) return;
  // Only a stream socket is the channel.
  int type = 0;
  socklen_t length = sizeof type;
  if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM) {
    ::close(fd);
    // The slot stays at -1, as if no channel had been given.
    return;
  }
  channel_fd.store(fd);
}

platform::OwnedFd hand_on_kept_look_channel() { return platform::OwnedFd(channel_fd.exchange(-1)); }

}  // namespace tarvo::shell_runtime

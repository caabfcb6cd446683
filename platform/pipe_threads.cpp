#include "platform/pipe_threads.hpp"

#include "common/os_error.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <ctime>

namespace tarvo::platform {
namespace {

void take_pending_broken_pipe_signal() {
  sigset_t broken_pipe;
  sigemptyset(&broken_pipe);
  sigaddset(&broken_pipe, SIGPIPE);
  const timespec no_wait{0, 0};
  while (sigtimedwait(&broken_pipe, nullptr, &no_wait) == SIGPIPE) {
  }
}

}  // namespace

void block_broken_pipe_signal() {
  sigset_t broken_pipe;
  sigemptyset(&broken_pipe);
  sigaddset(&broken_pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &broken_pipe, nullptr);
}

PipeWriteResult write_to_pipe(const PipeEnd& pipe, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(pipe.fd(), bytes.data(), bytes.size());
    if (written < 0) {
      const int error = errno;
      if (error == EINTR) continue;
      if (error == EPIPE) take_pending_broken_pipe_signal();
      return tl::unexpected(common::os_error_text(error));
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

tl::expected<void, std::string> make_pipe_nonblocking(const PipeEnd& pipe) {
  const int flags = ::fcntl(pipe.fd(), F_GETFL);
  if (flags < 0 || ::fcntl(pipe.fd(), F_SETFL, flags | O_NONBLOCK) != 0) {
    return tl::unexpected(common::os_error_text(errno));
  }
  return {};
}

tl::expected<std::size_t, std::string> write_to_pipe_until(const PipeEnd& pipe, std::string_view bytes,
                                                           std::chrono::steady_clock::time_point until) {
  sigset_t broken_pipe;
  sigset_t previous;
  sigemptyset(&broken_pipe);
  sigaddset(&broken_pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &broken_pipe, &previous);
  std::size_t done = 0;
  int error = 0;
  while (done < bytes.size()) {
    const ssize_t written = ::write(pipe.fd(), bytes.data() + done, bytes.size() - done);
    if (written >= 0) {
      done += static_cast<std::size_t>(written);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) {
      error = errno;
      if (error == EPIPE) take_pending_broken_pipe_signal();
      break;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) break;
    const auto left = until - now;
    // Rounded up, so that a wait never ends just short of `until`.
    const auto millis = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    pollfd room{.fd = pipe.fd(), .events = POLLOUT, .revents = 0};
    if (::poll(&room, 1, static_cast<int>(std::min<decltype(millis)>(millis, INT_MAX))) < 0 && errno != EINTR) {
      error = errno;
      break;
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (error != 0) return tl::unexpected(common::os_error_text(error));
  return done;
}

std::pair<common::Sender<OutputChunk>, common::Receiver<OutputChunk>> pipe_output_channel() {
  return common::bounded_channel<OutputChunk>(kPipeOutputCapacity);
}

std::pair<common::Sender<InputChunk>, common::Receiver<InputChunk>> pipe_input_channel() {
  return common::bounded_channel<InputChunk>(kPipeInputCapacity);
}

void pipe_reader_thread(common::Sender<OutputChunk> output, PipeEnd pipe, std::uint8_t stream) {
  // Declared so that leaving closes the pipe first, then drops the sender.
  common::Sender<OutputChunk> sender = std::move(output);
  PipeEnd source = std::move(pipe);
  std::array<char, kPipeReadSize> buffer;
  for (;;) {
    const ssize_t got = ::read(source.fd(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    if (!sender.send(OutputChunk{std::string(buffer.data(), static_cast<std::size_t>(got)), stream})) return;
  }
}

void pipe_writer_thread(common::Receiver<InputChunk> input, common::Sender<OutputChunk> output, PipeEnd pipe) {
  block_broken_pipe_signal();
  // Leaving drops the input receiver, then closes the pipe, then drops the
  // sender (locals end in reverse order).
  common::Sender<OutputChunk> sender = std::move(output);
  PipeEnd sink = std::move(pipe);
  common::Receiver<InputChunk> chunks = std::move(input);
  while (auto chunk = chunks.recv()) {
    if (auto written = write_to_pipe(sink, *chunk); !written) {
      (void)sender.send(OutputChunk{std::string(kStdinWriteFailedPrefix) + written.error(), kStderrStream});
      return;
    }
  }
}

}  // namespace tarvo::platform

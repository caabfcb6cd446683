/*
 * Connects a session's input and control requests to the command runner through one frame queue.
 * Shutdown travels through that queue both ways: when the senders are gone the writer closes the
 * socket, and when a write fails the senders find the queue closed.
 */
#include "shell-runtime/unified_exec/session_tasks.hpp"

#include "common/text/base64.hpp"
#include "platform/pty/pseudo_console.hpp"
#include "shell-runtime/runner_io/runner_frames.hpp"

#include <pthread.h>
#include <signal.h>

namespace tarvo::shell_runtime {
namespace {

// A peer that went away fails the write with EPIPE instead of ending the
// process; the signal of a failed write goes to the writing thread alone.
void block_broken_pipe() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace

common::Sender<FramedMessage> spawn_runner_frame_writer(platform::OwnedFd runner_in) {
  auto [sender, receiver] = common::unbounded_channel<FramedMessage>();
  // Nobody waits for the writer: it ends with its queue or its socket.
  std::thread([frames = std::move(receiver), socket = std::move(runner_in)]() mutable {
    // The signal mask belongs to the calling thread, so this has to run here, before the first
    // write, and not in the function that starts the thread.
    block_broken_pipe();
    while (auto message = frames.recv()) {
      if (!serialize_framed_message(socket.fd(), *message)) break;
    }
    { auto released = std::move(frames); }
    // The queue is released before the socket, so sends already fail by the time the peer sees the
    // end.
    socket.reset();
  }).detach();
  return std::move(sender);
}

std::thread spawn_elevated_stdin_forwarder(common::Receiver<platform::ByteChunk> chunks,
                                           common::Sender<FramedMessage> frames, bool tty, bool stdin_open) {
  // The thread is returned joinable: the caller must join or detach it before the handle is
  // destroyed.
  return std::thread([chunks = std::move(chunks), frames = std::move(frames), tty, stdin_open]() mutable {
    // Lives across chunks, so that a carriage return ending one chunk is still known when the next
    // begins.
    bool last_was_cr = false;
    while (auto chunk = chunks.recv()) {
      if (tty) *chunk = platform::normalize_console_input(last_was_cr, *chunk);
      // The bytes travel as base64 text: "hi" and a newline become aGkK.
      if (!frames.send(framed(StdinPayload{common::base64_encode(*chunk)}))) break;
    }
    // Sent from the same thread after the loop, so it queues behind all stdin frames.
    if (stdin_open) (void)frames.send(framed(CloseStdin{}));
    { auto released = std::move(chunks); }
    { auto released = std::move(frames); }
  });
}

namespace {

class RunnerTerminator final : public platform::ProcessTerminator {
 public:
  explicit RunnerTerminator(common::Sender<FramedMessage> frames) : frames_(std::move(frames)) {}
  tl::expected<void, std::string> terminate() override {
    (void)frames_.send(framed(Terminate{}));
    return {};
  }

 private:
  common::Sender<FramedMessage> frames_;
};

class RunnerResizer final : public platform::SizeController {
 public:
  explicit RunnerResizer(common::Sender<FramedMessage> frames) : frames_(std::move(frames)) {}
  tl::expected<void, std::string> resize(std::uint16_t rows, std::uint16_t cols) override {
    // Success means the frame was queued, not that the terminal has changed size yet.
    if (!frames_.send(framed(ResizePayload{rows, cols}))) return tl::unexpected(std::string(kRunnerResizeClosed));
    return {};
  }

 private:
  common::Sender<FramedMessage> frames_;
};

}  // namespace

std::unique_ptr<platform::ProcessTerminator> runner_terminator(common::Sender<FramedMessage> frames) {
  return std::make_unique<RunnerTerminator>(std::move(frames));
}

std::unique_ptr<platform::SizeController> runner_resizer(common::Sender<FramedMessage> frames) {
  return std::make_unique<RunnerResizer>(std::move(frames));
}

}  // namespace tarvo::shell_runtime

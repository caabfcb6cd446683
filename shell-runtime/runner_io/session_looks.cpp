/*
 * Reads look requests from the desktop's socket on a detached thread and answers, remembers or
 * forwards them according to a stage that only moves forward. The stage, the remembered request
 * and the frame sender share one mutex, since the thread and the callers both change them. The
 * descriptor is kept apart in an atomic; it has to be stored before the thread is started and
 * stays -1 without a channel.
 */
#include "shell-runtime/runner_io/session_looks.hpp"

#include "platform/confinement/session_look.hpp"
#include "platform/process/start_report.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tarvo::shell_runtime {
namespace {

std::atomic<int> look_fd{-1};

enum class Stage { kBeforeStart, kStarting, kForwarding };

struct Looks {
  std::mutex mutex;
  Stage stage = Stage::kBeforeStart;
  bool waiting = false;
  std::optional<common::Sender<FramedMessage>> frames;
};

Looks& looks() {
  // Never destroyed: the reader thread may outlive main's objects.
  static auto* state = new Looks();
  return *state;
}

void send_look(Looks& state) {
  // A failed send gives up the sender, so later requests no longer try it.
  if (state.frames && !state.frames->send(framed(LookOver{}))) state.frames.reset();
}

}  // namespace

void take_session_look_channel() {
  const int fd = platform::take_inherited_descriptor(platform::kSessionLookFdVariable);
  if (fd < 0) return;
  // Only a stream socket is a look channel.
  int type = 0;
  socklen_t length = sizeof type;
  if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM) return;
  look_fd.store(fd);
}

void start_session_look_answers() {
  const int fd = look_fd.load();
  if (fd < 0) return;
  std::thread([fd] {
    char requests[64];
    while (true) {
      const ssize_t got = ::read(fd, requests, sizeof requests);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      Looks& state = looks();
      std::lock_guard lock(state.mutex);
      switch (state.stage) {
        // Runs with the mutex held: the answer takes no lock of its own and does not block.
        case Stage::kBeforeStart: answer_session_look(); break;
        case Stage::kStarting: state.waiting = true; break;
        case Stage::kForwarding: send_look(state); break;
      }
    }
    Looks& state = looks();
    std::lock_guard lock(state.mutex);
    state.frames.reset();
  }).detach();
}

void session_command_starting() {
  Looks& state = looks();
  std::lock_guard lock(state.mutex);
  // Without the check a late call would turn kForwarding back into kStarting, and requests would
  // only be marked as waiting.
  if (state.stage == Stage::kBeforeStart) state.stage = Stage::kStarting;
}

void forward_session_looks(common::Sender<FramedMessage> frames) {
  if (look_fd.load() < 0) return;
  Looks& state = looks();
  std::lock_guard lock(state.mutex);
  state.stage = Stage::kForwarding;
  state.frames.emplace(std::move(frames));
  // Three reads while starting set the same flag, so a single frame goes out for them.
  if (state.waiting) send_look(state);
  state.waiting = false;
}

void answer_session_look() {
  const int fd = look_fd.load();
  if (fd < 0) return;
  const char byte = 1;
  // A desktop that stopped listening fails the send, never with SIGPIPE.
  while (::send(fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno == EINTR) {
  }
}

}  // namespace tarvo::shell_runtime

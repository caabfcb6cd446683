#include "shell-runtime/stdio_bridge/stdio_bridge.hpp"

#include "platform/owned_fd.hpp"
#include "shell-runtime/runner_io/stream_relay.hpp"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <random>
#include <thread>

namespace tarvo::shell_runtime {
namespace {

using Control = std::shared_ptr<platform::ProcessSessionHandle>;

sigset_t interrupt_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  return set;
}

// The first SIGINT, read from a signalfd while it is open.
class InterruptListener {
 public:
  InterruptListener() {
    const sigset_t set = interrupt_set();
    fd_ = platform::OwnedFd(::signalfd(-1, &set, SFD_CLOEXEC));
  }
  int fd() const { return fd_.fd(); }
  bool registered() const { return fd_.is_open(); }
  // Takes the pending SIGINT, which the listener has handled; left pending
  // it would end the runner once the listener is dropped.
  void consume() {
    signalfd_siginfo info{};
    while (::read(fd_.fd(), &info, sizeof info) < 0 && errno == EINTR) {
    }
  }
  // Drops the listener: SIGINT reaches this thread with its default effect.
  void drop() {
    fd_.reset();
    const sigset_t set = interrupt_set();
    ::signal(SIGINT, SIG_DFL);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  }

 private:
  platform::OwnedFd fd_;
};

// Readable once the runner's parent has ended; -1 when it is not watched.
int parent_pidfd = -1;

// Blocks until the fd is readable (or has hung up).
void wait_readable(int fd) {
  pollfd entry{fd, POLLIN, 0};
  while (::poll(&entry, 1, -1) < 0 && errno == EINTR) {
  }
}

}  // namespace

void block_interrupts() {
  sigset_t set = interrupt_set();
  sigaddset(&set, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void watch_parent() {
  const pid_t parent = ::getppid();
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, parent, 0));
  if (pidfd < 0) return;
  // Reparented in between: the parent is gone, and the pid may already
  // name another process.
  if (::getppid() != parent) std::_Exit(1);
  parent_pidfd = pidfd;
}

std::int32_t relay_session_stdio(platform::ProcessSession session) {
  block_interrupts();
  const Control control(std::move(session.handle));

  auto [stdin_done_tx, stdin_done_rx] = common::bounded_channel<Finished>(1);
  auto [stdout_done_tx, stdout_done_rx] = common::bounded_channel<Finished>(1);
  auto [stderr_done_tx, stderr_done_rx] = common::bounded_channel<Finished>(1);
  std::thread(run_stdio_bridge,
              StdinJob{STDIN_FILENO, platform::process_stdin_sender(*control), std::move(stdin_done_tx)})
      .detach();
  std::thread(forward_sandbox_output_2, OutputJob{std::move(session.stdout_chunks), std::move(stdout_done_tx)})
      .detach();
  std::thread(forward_sandbox_output, OutputJob{std::move(session.stderr_chunks), std::move(stderr_done_tx)}).detach();

  // The close-stdin task: once the stdin thread has finished (or gone
  // without saying so), the command's input is closed; an aborted task
  // closes nothing.
  auto stdin_done = std::make_shared<common::Receiver<Finished>>(std::move(stdin_done_rx));
  auto aborted = std::make_shared<std::atomic<bool>>(false);
  std::thread close_stdin([control, stdin_done, aborted] {
    (void)stdin_done->recv();
    if (!aborted->load()) platform::close_process_stdin(*control);
  });

  // The exit code, made visible to poll() beside the listener.
  const platform::OwnedFd exited(::eventfd(0, EFD_CLOEXEC));
  auto code = std::make_shared<std::atomic<std::int32_t>>(-1);
  std::thread([exit = std::move(session.exit), code, signal = exited.fd()]() mutable {
    if (auto value = exit.recv()) code->store(*value);
    const std::uint64_t one = 1;
    (void)!::write(signal, &one, sizeof one);
  }).detach();

  InterruptListener listener;
  if (listener.registered()) {
    std::minstd_rand coin(std::random_device{}());
    pollfd entries[3] = {{exited.fd(), POLLIN, 0}, {listener.fd(), POLLIN, 0}, {parent_pidfd, POLLIN, 0}};
    bool interrupted = false;
    while (true) {
      if (::poll(entries, 3, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (entries[2].revents != 0) {
        // Nobody waits for the exit code any more; the command runner and
        // bubblewrap end with this process too.
        platform::terminate_process_session(*control);
        std::_Exit(1);
      }
      const bool exit_ready = entries[0].revents != 0;
      const bool interrupt_ready = entries[1].revents != 0;
      if (exit_ready && interrupt_ready) {
        interrupted = coin() % 2 == 0;
      } else {
        interrupted = interrupt_ready;
      }
      if (interrupt_ready) listener.consume();
      if (exit_ready || interrupt_ready) break;
    }
    listener.drop();
    if (interrupted) platform::terminate_process_session(*control);
  }
  wait_readable(exited.fd());
  const std::int32_t exit_code = code->load();

  aborted->store(true);
  stdin_done->close();
  close_stdin.join();
  const auto deadline = std::chrono::steady_clock::now() + kDrainTimeout;
  (void)stdout_done_rx.recv_until(deadline);
  (void)stderr_done_rx.recv_until(deadline);
  return exit_code;
}

}  // namespace tarvo::shell_runtime

#include "sandbox/watchdog.hpp"

#include "common/concurrency/channel.hpp"
#include "common/concurrency/poison_mutex.hpp"
#include "common/concurrency/thread.hpp"
#include "common/logging/logging.hpp"
#include "sandbox/thread_context.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string_view>
#include <utility>

namespace tarvo::sandbox {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(25);
// The system keeps 15 bytes of a thread's name; log lines carry the whole.
constexpr const char* kThreadName = "tarvo-shell-wd";
constexpr const char* kWatchdogName = "tarvo-shell-watchdog";

using Stop = bool;

}  // namespace

// What the owner and the watchdog thread share. The stop sender is the
// owner's alone: the thread holds the receiving end.
struct SandboxWatchdog::Shared {
  pid_t pid = -1;
  std::optional<std::chrono::nanoseconds> timeout;
  // The start report's read end; closed once the report came, or when the
  // runner reports none.
  platform::OwnedFd started;
  std::atomic<WatchdogOutcome> outcome{WatchdogOutcome::None};
  common::PoisonMutex<std::optional<std::stop_token>> cancel;
  std::optional<common::Sender<Stop>> stop;

  Shared(pid_t watched, std::optional<std::chrono::nanoseconds> limit, std::optional<std::stop_token> token)
      : pid(watched), timeout(limit), cancel(std::move(token)) {}
};

namespace {

std::string_view outcome_text(WatchdogOutcome outcome) {
  switch (outcome) {
    case WatchdogOutcome::Cancelled:
      return "cancelled";
    case WatchdogOutcome::SetupTimedOut:
      return "not set up in time";
    case WatchdogOutcome::TimedOut:
    case WatchdogOutcome::None:
      break;
  }
  return "timed out";
}

bool cancel_requested(SandboxWatchdog::Shared& shared) {
  auto slot = shared.cancel.lock();
  // A holder that failed inside leaves no flag to trust: the command ends.
  if (!slot) return true;
  return (*slot)->has_value() && (**slot)->stop_requested();
}

// Whether the start report came: its byte, or its end (a runner that
// closed it without a word is past its set-up too, or gone).
bool start_reported(const platform::OwnedFd& started) {
  pollfd ready{.fd = started.fd(), .events = POLLIN, .revents = 0};
  while (::poll(&ready, 1, 0) < 0) {
    if (errno != EINTR) return true;
  }
  return ready.revents != 0;
}

void watch(SandboxWatchdog::Shared& shared, common::Receiver<Stop>& stop) {
  const auto spawned = std::chrono::steady_clock::now();
  // Until the command's start is reported, only the set-up is timed.
  std::optional<std::chrono::steady_clock::time_point> start;
  if (!shared.started.is_open()) start = spawned;
  for (auto tick = spawned + kPollInterval;; tick += kPollInterval) {
    // A message or the sender's release ends the watch without touching
    // the runner.
    if (stop.recv_until(tick).status != common::RecvStatus::Timeout) return;
    const auto now = std::chrono::steady_clock::now();
    if (!start && start_reported(shared.started)) {
      start = now;
      shared.started.reset();
    }
    WatchdogOutcome outcome = WatchdogOutcome::None;
    if (cancel_requested(shared)) {
      outcome = WatchdogOutcome::Cancelled;
    } else if (!start) {
      if (now - spawned >= kSetupAllowance) outcome = WatchdogOutcome::SetupTimedOut;
    } else if (shared.timeout) {
      const auto elapsed = std::max(now - *start, std::chrono::steady_clock::duration{0});
      if (elapsed >= *shared.timeout) outcome = WatchdogOutcome::TimedOut;
    }
    if (outcome == WatchdogOutcome::None) continue;
    shared.outcome.exchange(outcome);
    common::logger("tarvo::sandbox")
        ->info("{}: runner {} {}", kWatchdogName, shared.pid, outcome_text(outcome));
    terminate_sandbox_job(shared.pid);
    return;
  }
}

}  // namespace

SandboxWatchdog::SandboxWatchdog(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

SandboxWatchdog::SandboxWatchdog(SandboxWatchdog&&) noexcept = default;

SandboxWatchdog& SandboxWatchdog::operator=(SandboxWatchdog&& other) noexcept {
  if (this != &other) {
    SandboxWatchdog released(std::move(*this));
    shared_ = std::move(other.shared_);
  }
  return *this;
}

SandboxWatchdog::~SandboxWatchdog() {
  if (!shared_) return;
  // The thread wakes at once and ends without touching the runner; it is
  // not waited for.
  if (auto stop = std::exchange(shared_->stop, std::nullopt)) (void)stop->try_send(true);
  const pid_t pid = shared_->pid;
  shared_.reset();
  untrack_sandbox_process(pid);
}

WatchdogOutcome SandboxWatchdog::outcome() const { return shared_->outcome.load(); }

std::optional<std::chrono::nanoseconds> SandboxWatchdog::timeout() const { return shared_->timeout; }

void SandboxWatchdog::rebind(std::optional<std::stop_token> cancel) {
  auto slot = shared_->cancel.lock();
  if (!slot) return;
  **slot = std::move(cancel);
}

tl::expected<SandboxWatchdog, SandboxError> spawn_sandbox_watchdog(const SpawnedRunner& runner,
                                                                   const SandboxCommandRequest& request) {
  auto pid = track_sandbox_process(runner);
  if (!pid) return tl::unexpected(pid.error());
  auto shared = std::make_shared<SandboxWatchdog::Shared>(*pid, request.timeout, request.cancel);
  if (runner.started.is_open()) {
    shared->started = platform::OwnedFd(::fcntl(runner.started.fd(), F_DUPFD_CLOEXEC, 0));
    if (!shared->started.is_open()) {
      const int failure = errno;
      terminate_sandbox_job(*pid);
      untrack_sandbox_process(*pid);
      return tl::unexpected(SandboxError::execution(failure));
    }
  }
  auto [sender, receiver] = common::unbounded_channel<Stop>();
  shared->stop = std::move(sender);
  // Shared because a thread's body must be copyable; the thread holds the
  // only reference.
  auto stop = std::make_shared<common::Receiver<Stop>>(std::move(receiver));
  auto thread = common::spawn_thread(kThreadName, 0, [shared, stop](std::stop_token) { watch(*shared, *stop); });
  if (!thread) {
    terminate_sandbox_job(*pid);
    shared.reset();
    untrack_sandbox_process(*pid);
    return tl::unexpected(SandboxError::execution_text(thread.error()));
  }
  thread->detach();
  return SandboxWatchdog(std::move(shared));
}

SandboxError setup_timed_out_error() {
  return SandboxError::setup(
      fmt::format("the sandbox was not ready to run the command within {}",
                  short_duration_text(std::chrono::duration_cast<std::chrono::nanoseconds>(kSetupAllowance))));
}

void rebind_watchdog_cancellation(SandboxWatchdog& watchdog) {
  auto context = thread_sandbox_context();
  if (!context) return;
  watchdog.rebind(std::move(context));
}

}  // namespace tarvo::sandbox

#pragma once

// One watchdog thread per running shell command ("tarvo-shell-wd"): every
// 25 ms it looks at the turn's stop token, then at the time-out, and on
// either ends the runner's group and records which of the two happened.
// Releasing the watchdog stops the thread at once and untracks the runner,
// which ends whatever the command left running.
//
// A runner that reports its command's start has the time-out counted from
// that report: what it does before (the setup helper, which sets the
// sandbox up the first time) gets kSetupAllowance of its own, and a runner
// that is not ready by then ends as SetupTimedOut.

#include "sandbox/command_request.hpp"
#include "sandbox/process_jobs.hpp"

#include <tl/expected.hpp>

#include <chrono>
#include <memory>
#include <optional>

namespace tarvo::sandbox {

enum class WatchdogOutcome : std::uint8_t { None = 0, TimedOut = 1, Cancelled = 2, SetupTimedOut = 3 };

// How long a runner may take to set up before its command starts.
inline constexpr std::chrono::seconds kSetupAllowance{120};

// The error of a runner that ran out of kSetupAllowance.
SandboxError setup_timed_out_error();

class SandboxWatchdog {
 public:
  struct Shared;
  explicit SandboxWatchdog(std::shared_ptr<Shared> shared);
  SandboxWatchdog(SandboxWatchdog&&) noexcept;
  SandboxWatchdog& operator=(SandboxWatchdog&&) noexcept;
  ~SandboxWatchdog();

  WatchdogOutcome outcome() const;
  std::optional<std::chrono::nanoseconds> timeout() const;
  // Makes the watchdog follow `cancel` from now on.
  void rebind(std::optional<std::stop_token> cancel);

 private:
  std::shared_ptr<Shared> shared_;
};

// Tracks the runner and starts its watchdog with the request's timeout and
// cancel token.
tl::expected<SandboxWatchdog, SandboxError> spawn_sandbox_watchdog(const SpawnedRunner& runner,
                                                                   const SandboxCommandRequest& request);

// Moves the watchdog to the calling thread's sandbox context; with none,
// the watchdog keeps its token.
void rebind_watchdog_cancellation(SandboxWatchdog& watchdog);

}  // namespace tarvo::sandbox

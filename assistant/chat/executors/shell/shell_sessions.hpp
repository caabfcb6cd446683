#pragma once

// Sandboxed shell commands that outlive one tool call: the model starts one,
// reads its output in pieces, types into it and stops it. The sessions live
// in one process-wide registry; each owns its runner process, the threads
// that serve its pipes and the watchdog that ends it on time-out or on the
// turn's cancellation. Also the one-shot command line other tools run in the
// sandbox.

#include "common/concurrency/channel.hpp"
#include "common/concurrency/poison_mutex.hpp"
#include "platform/owned_fd.hpp"
#include "platform/pipe_threads.hpp"
#include "sandbox/command_request.hpp"
#include "sandbox/command_times.hpp"
#include "sandbox/watchdog.hpp"

#include <nlohmann/json.hpp>
#include <sys/types.h>
#include <tl/expected.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::assistant {

inline constexpr std::size_t kShellSessionLimit = 8;
// A start drops sessions begun longer ago than this.
inline constexpr std::chrono::seconds kShellSessionMaxAge{1800};
inline constexpr std::uint16_t kShellYieldLimitMs = 30000;
inline constexpr std::size_t kShellStartOutputChars = 10000;

inline constexpr std::string_view kTooManyShellSessions =
    "too many persistent shell sessions (limit 8); terminate one first";
inline constexpr std::string_view kShellStartFailedPrefix = "shell start failed: ";
inline constexpr std::string_view kShellPollFailedPrefix = "shell poll failed: ";
inline constexpr std::string_view kShellStdinUnavailable = "shell stdin unavailable";
inline constexpr std::string_view kShellStdoutUnavailable = "shell stdout unavailable";
inline constexpr std::string_view kShellStderrUnavailable = "shell stderr unavailable";

// A time limit in milliseconds as the request takes it; one too long for
// the clock's range never ends.
std::chrono::nanoseconds shell_time_limit(std::uint64_t milliseconds);

// "unknown or completed shell session `{id}`".
std::string unknown_shell_session_text(std::string_view id);

// One running session. Destroying it ends its command (stop_session_child),
// releases its watchdog (which ends what the command left running) and
// reaps the runner, so no session leaves a zombie behind.
struct ShellSession {
  pid_t pid = -1;
  platform::OwnedFd pidfd;
  // Where a look over the write roots is asked for after each exchange
  // (closed once the runner is gone).
  platform::OwnedFd looks;
  common::Receiver<platform::OutputChunk> output;
  // None once the command's input is closed.
  std::optional<common::Sender<platform::InputChunk>> input;
  std::optional<sandbox::SandboxWatchdog> watchdog;
  std::string policy;
  // The canonical writable roots of a workspace-write policy; else empty.
  std::vector<std::filesystem::path> writable_roots;
  std::string owner_namespace;
  std::chrono::steady_clock::time_point started;
  // The runner's exit code once a look has seen it end (it is reaped only
  // when the session goes, after its watchdog).
  std::optional<std::int32_t> exit_code;
  // Open for as long as the session is kept: what changes meanwhile may be
  // the command's.
  sandbox::CommandWindow window;

  ShellSession(pid_t pid, platform::OwnedFd pidfd, common::Receiver<platform::OutputChunk> output);
  ShellSession(const ShellSession&) = delete;
  ShellSession& operator=(const ShellSession&) = delete;
  ~ShellSession();
};

using ShellSessionMap = std::map<std::string, std::unique_ptr<ShellSession>, std::less<>>;
using ShellSessionGuard = common::PoisonGuard<ShellSessionMap>;

// The registry, locked; "poisoned lock: another task failed inside" when a
// former holder failed while holding it.
tl::expected<ShellSessionGuard, std::string> lock_shell_sessions();

// Starts the request's command as a session in `owner_namespace` and returns
// its first poll (`yield_ms` at most kShellYieldLimitMs, kShellStartOutputChars
// per stream).
tl::expected<nlohmann::json, std::string> start_shell_session(sandbox::SandboxCommandRequest request,
                                                              std::uint16_t yield_ms,
                                                              std::string_view owner_namespace);

// What the session printed since the last poll (each stream cut to
// `output_chars`), whether it runs and its exit code; waits up to `yield_ms`
// for output while it runs, holding the registry. Every exchange ends here,
// and so with the repository guard's look over the write roots: what the
// command made there that git would read is taken before the answer, and
// the command ended for it, its exit and the guard's words in the answer. A session seen ended, timed
// out or cancelled is removed; the last two fail with the watchdog's text.
tl::expected<nlohmann::json, std::string> poll_shell_session(std::string_view id, std::uint16_t yield_ms,
                                                             std::uint64_t output_chars);

// Ends the command of a session that is going away, unless it has ended:
// its job is terminated, its input closed, and the runner waited for.
void stop_session_child(ShellSession& session);

// Runs `/bin/sh -c <command_line>` once under a copy of `policy`, in its
// first writable root; the decoded standard output, or
// "command failed (exit {code}): `{command_line}`\nstderr: {stderr}", or the
// launcher's error text.
tl::expected<std::string, std::string> run_cmd_exe_in_sandbox(std::string_view command_line,
                                                              const sandbox::SandboxPolicy& policy,
                                                              std::uint64_t timeout_ms);

}  // namespace tarvo::assistant

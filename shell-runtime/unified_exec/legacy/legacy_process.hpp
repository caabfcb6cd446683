#pragma once

// The running side of a restricted-token command: its job (the PID
// namespace it was started in, which ends with its first process), the
// terminal holder its resizer shares with the waiter, the stdin writer and
// the output readers, and the waiter that ends the tree at the time limit,
// waits for all output, writes the result line to the sandbox log and
// delivers the exit code.

#include "common/concurrency/channel.hpp"
#include "platform/confinement/bubblewrap.hpp"
#include "platform/confinement/repository_guard.hpp"
#include "platform/owned_fd.hpp"
#include "platform/pty/process_session.hpp"
#include "shell-runtime/elevated/private_desktop.hpp"
#include "shell-runtime/runner/runner_error.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tarvo::shell_runtime {

inline constexpr std::string_view kNotAttachedToPty = "process is not attached to a PTY";
// The code every process of a terminated job ends with.
inline constexpr std::int32_t kJobTerminatedExitCode = 1;

// Once the root has been waited for, its job is settled: a later
// termination does nothing and succeeds.
class LegacyJob {
 public:
  explicit LegacyJob(platform::ConfinedProcess process) : process_(std::move(process)) {}
  ~LegacyJob();
  LegacyJob(const LegacyJob&) = delete;
  LegacyJob& operator=(const LegacyJob&) = delete;

  // Ends the namespace and all it holds, unless the root has already ended.
  void terminate();
  // Waits for the root at most `timeout` (no limit when absent); true when
  // it ended in time.
  bool wait_for_root(std::optional<std::chrono::milliseconds> timeout);
  // Settles the job and reaps the root; its exit code, 1 when the job ended it.
  std::int32_t settle();

 private:
  std::mutex mutex_;
  platform::ConfinedProcess process_;
  bool settled_ = false;
  bool terminated_ = false;
  bool reaped_ = false;
};

void terminate_legacy_process_tree(LegacyJob& job);

// The terminal's control end while the command runs; emptied when it ends.
struct PseudoConsoleHolder {
  std::mutex mutex;
  std::optional<platform::OwnedFd> control;
};

tl::expected<void, std::string> resize_pseudo_console(PseudoConsoleHolder& holder, std::uint16_t rows,
                                                      std::uint16_t cols);

// Writes each chunk whole (translated as typed input when `translate`)
// until the channel ends or a write fails, then closes `input`; without an
// open `input` every chunk is dropped.
std::thread spawn_legacy_stdin_writer(platform::OwnedFd input, common::Receiver<platform::ByteChunk> chunks,
                                      bool translate);
std::thread spawn_pipe_reader_thread(platform::OwnedFd output, common::Sender<platform::ByteChunk> chunks);

struct LegacyWaiter {
  std::optional<std::uint64_t> timeout_ms;
  std::shared_ptr<LegacyJob> job;
  std::shared_ptr<PseudoConsoleHolder> console;  // none in pipe mode
  std::thread output_worker;
  common::Sender<std::int32_t> exit;
  std::filesystem::path log_dir;
  std::vector<std::string> command;
  PrivateDesktop desktop;  // closed when the waiter ends
  // The repository guard of the write roots, walked once the command has
  // ended; what it took is said on `tell` (the error stream, or the
  // terminal's), the folders not watched from the `told_unwatched`th on.
  std::shared_ptr<platform::RepositoryGuard> guard = nullptr;
  std::optional<common::Sender<platform::ByteChunk>> tell = std::nullopt;
  std::size_t told_unwatched = 0;
};

// The waiter thread's body.
void wait_legacy_spawn(LegacyWaiter waiter);

// "SUCCESS: <preview>" or "FAILURE: <preview> (exit code <code>)".
std::string run_result_line(std::int32_t exit_code, const std::vector<std::string>& command);

}  // namespace tarvo::shell_runtime

#pragma once

// A started process as a session: bounded channels of its output chunks,
// its exit code once, a way to close its standard input, and kill and
// terminate. The caller starts the process, its stdin writer and its output
// readers; this turns what they feed into the session's channels. Every
// channel is bounded and blocks when full, so a slow consumer slows the
// process down through its pipes and no output is ever dropped.

#include "common/concurrency/channel.hpp"

#include <tl/expected.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tarvo::platform {

using ByteChunk = std::vector<std::uint8_t>;

// Chunks each output channel of a session holds before its forwarder waits.
inline constexpr std::size_t kSessionChunkCapacity = 256;
inline constexpr std::string_view kInterruptUnsupported = "process interrupt is not supported by this process backend";

// The caller's means of ending the process (and all it started).
class ProcessTerminator {
 public:
  virtual ~ProcessTerminator() = default;
  virtual tl::expected<void, std::string> terminate() = 0;
};

// The caller's means of resizing a terminal session's terminal.
class SizeController {
 public:
  virtual ~SizeController() = default;
  virtual tl::expected<void, std::string> resize(std::uint16_t rows, std::uint16_t cols) = 0;
};

struct ProcessSessionParts {
  common::Sender<ByteChunk> stdin_sender;
  common::Receiver<ByteChunk> stdout_subscription;
  std::optional<common::Receiver<ByteChunk>> stderr_subscription;
  common::Receiver<std::int32_t> exit_code_receiver;
  std::unique_ptr<ProcessTerminator> terminator;
  std::optional<std::thread> writer_task;
  std::unique_ptr<SizeController> size_controller;
  bool tty = false;
};

class SessionTerminator {
 public:
  SessionTerminator(std::unique_ptr<ProcessTerminator> inner, bool interrupt_supported)
      : inner_(std::move(inner)), interrupt_supported_(interrupt_supported) {}
  tl::expected<void, std::string> interrupt();
  tl::expected<void, std::string> kill();

 private:
  std::unique_ptr<ProcessTerminator> inner_;
  bool interrupt_supported_;
};

class ProcessSessionHandle;

struct ProcessSession {
  std::unique_ptr<ProcessSessionHandle> handle;
  common::Receiver<ByteChunk> stdout_chunks;
  common::Receiver<ByteChunk> stderr_chunks;
  common::Receiver<std::int32_t> exit;
};

ProcessSession spawn_process_session_tasks(ProcessSessionParts parts);

// The writer sees its channel end once every clone of the sender is gone.
void close_process_stdin(ProcessSessionHandle& handle);
// A clone of the stdin sender; after close_process_stdin, one whose sends fail.
common::Sender<ByteChunk> process_stdin_sender(ProcessSessionHandle& handle);
// Ends the process through its terminator, at most once per session.
void kill_process_session(ProcessSessionHandle& handle);
// Kills, stops the forwarders (chunks already queued stay receivable) and
// lets the writer go; the exit code still arrives when the process ends.
void terminate_process_session(ProcessSessionHandle& handle);

// What the forwarders share with the handle to be stopped.
struct ForwarderLink {
  std::shared_ptr<common::Receiver<ByteChunk>> subscription;
  std::weak_ptr<common::Sender<ByteChunk>> chunks;
};

class ProcessSessionHandle {
 public:
  ~ProcessSessionHandle();
  ProcessSessionHandle(const ProcessSessionHandle&) = delete;
  ProcessSessionHandle& operator=(const ProcessSessionHandle&) = delete;

  bool exited() const { return state_->exited.load(); }
  std::optional<std::int32_t> exit_code() const {
    std::lock_guard lock(state_->mutex);
    return state_->exit_code;
  }
  SizeController* size_controller() const { return size_controller_.get(); }
  // The terminator's interrupt, while it is there.
  tl::expected<void, std::string> interrupt();

 private:
  friend ProcessSession spawn_process_session_tasks(ProcessSessionParts parts);
  friend void close_process_stdin(ProcessSessionHandle&);
  friend common::Sender<ByteChunk> process_stdin_sender(ProcessSessionHandle&);
  friend void kill_process_session(ProcessSessionHandle&);
  friend void terminate_process_session(ProcessSessionHandle&);

  struct ExitState {
    std::atomic<bool> exited{false};
    mutable std::mutex mutex;
    std::optional<std::int32_t> exit_code;
  };

  ProcessSessionHandle() = default;

  std::shared_ptr<ExitState> state_ = std::make_shared<ExitState>();
  std::mutex stdin_mutex_;
  std::optional<common::Sender<ByteChunk>> stdin_;
  std::mutex terminator_mutex_;
  std::unique_ptr<SessionTerminator> terminator_;
  std::vector<ForwarderLink> forwarders_;
  std::vector<std::thread> forwarder_threads_;
  std::mutex writer_mutex_;
  std::optional<std::thread> writer_;
  std::mutex exit_waiter_mutex_;
  std::optional<std::thread> exit_waiter_;
  std::unique_ptr<SizeController> size_controller_;
};

}  // namespace tarvo::platform

#pragma once

// The desktop program's transport to the computer-use kernel: line-delimited
// JSON frames over the kernel host's standard input and output, and its
// standard error watched for known fatal messages whose text is never kept
// (only a byte count and flags survive). Nothing here blocks a cell past its
// deadline or its cancellation: frames are written to a non-blocking pipe.

#include "common/concurrency/channel.hpp"
#include "common/concurrency/poison_mutex.hpp"
#include "platform/pipe_threads.hpp"
#include "platform/process/child_process.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tarvo::cua_client {

// The longest frame, line feed not counted for frames the desktop writes and
// counted for frames the kernel writes.
inline constexpr std::size_t kCuaRuntimeFrameLimit = 20'971'520;

inline constexpr std::string_view kRuntimeClosed = "CUA runtime closed";
inline constexpr std::string_view kInvalidRuntimeFrame = "Invalid CUA runtime frame";
inline constexpr std::string_view kRuntimeFrameLimit = "CUA runtime frame limit exceeded";
inline constexpr std::string_view kHostFrameLimit = "CUA host frame limit exceeded";
inline constexpr std::string_view kCancelledDuringWrite = "CUA execution cancelled during write";
inline constexpr std::string_view kTimedOutDuringWrite = "CUA execution timed out during write";
inline constexpr std::string_view kClosedDuringWrite = "CUA runtime closed during write";

// One item of the kernel's output: a frame or the transport's failure.
using CuaRuntimeItem = tl::expected<nlohmann::json, std::string>;

// The kinds of the kernel's error stream, in bit order.
inline constexpr std::array<std::string_view, 12> kCuaStderrKinds = {
    "heap_oom",         "allocation_failed",  "v8_fatal",          "stack_overflow",
    "permission_denied", "operation_denied",  "unsupported_repl",  "invalid_input_json",
    "unexpected_message", "idle_domain_error", "unawaited_operations", "input_frame_limit"};

struct CuaRuntimeDiagnostics {
  std::uint64_t stderr_bytes = 0;
  std::uint16_t stderr_flags = 0;
  bool closed = false;
};
using SharedRuntimeDiagnostics = std::shared_ptr<common::PoisonMutex<CuaRuntimeDiagnostics>>;

// The kernel's standard output, read on the caller's own thread: each
// frame is taken from the pipe the moment it is complete, with no thread
// between the kernel and the cell. After the transport's failure (which is
// delivered once, as an item) only Closed follows.
class CuaRuntimeFrames {
 public:
  explicit CuaRuntimeFrames(platform::PipeEnd pipe);

  // The next frame or failure, waiting for the pipe (not polling) until
  // `deadline`.
  common::Received<CuaRuntimeItem> recv_until(std::chrono::steady_clock::time_point deadline);
  template <class Rep, class Period>
  common::Received<CuaRuntimeItem> recv_for(std::chrono::duration<Rep, Period> timeout) {
    return recv_until(std::chrono::steady_clock::now() + timeout);
  }

 private:
  // Splits `bytes` into frames, up to a line over the limit.
  void take(std::string_view bytes);
  void finish(std::string text);

  platform::PipeEnd pipe_;
  std::string buffer_;
  std::string line_;
  std::deque<CuaRuntimeItem> ready_;
  bool finished_ = false;
};

// The error stream's thread body; it owns its pipe and ends by itself at the
// end of the stream or a failure.
void cua_runtime_stderr_reader(SharedRuntimeDiagnostics diagnostics, platform::PipeEnd pipe);

// The kernel's standard input, written from the caller's own thread without
// ever blocking: write() puts in what the pipe takes and waits for room
// until its time, so a frame costs no hand-over between threads.
class CuaRuntimeInputWriter {
 public:
  using Outcome = tl::expected<std::optional<std::size_t>, std::string>;  // none: would block

  explicit CuaRuntimeInputWriter(platform::PipeEnd pipe);
  // The chunk's length once it has been written whole, none while it is
  // still in flight at `wait_until` (call again with the same bytes), or the
  // write's failure. The default asks without waiting.
  Outcome write(std::string_view bytes,
                std::chrono::steady_clock::time_point wait_until = std::chrono::steady_clock::time_point::min());

 private:
  platform::PipeEnd pipe_;
  std::optional<std::string> unusable_;
  // The bytes of the chunk in flight already written.
  std::optional<std::size_t> in_flight_;
};

tl::expected<void, std::string> write_cua_runtime_frame(CuaRuntimeInputWriter& writer, const nlohmann::json& message,
                                                        const std::atomic<bool>& cancel,
                                                        std::chrono::steady_clock::time_point deadline);

// The kernel-host process as the failure text sees it: its id and, once
// reaped, its wait status.
struct CuaRuntimeProcess {
  platform::PipedChild child;
  std::uint32_t pid = 0;
  std::optional<int> wait_status{};

  // Reaps the process when it has ended; true once it has.
  bool ended();
};

// "<context> (pid=…, exited=…, exit_code=…, signal=…, stderr_bytes=…,
// stderr_flags=[…])", after giving the process and the error-stream reader
// up to 30 ms to finish.
std::string describe_cua_runtime_failure(CuaRuntimeProcess& process, const SharedRuntimeDiagnostics& diagnostics,
                                         std::string_view context);

}  // namespace tarvo::cua_client

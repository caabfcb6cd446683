#include "cua/client/kernel/runtime_streams.hpp"

#include "common/json/json_reader.hpp"
#include "common/json/json_writer.hpp"
#include "common/os_error.hpp"
#include "common/text/ascii.hpp"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <limits>
#include <thread>

namespace tarvo::cua_client {
namespace {

// A whole observation frame in one read, most of the time.
constexpr std::size_t kOutputReadSize = 64 * 1024;
constexpr std::size_t kErrorReadSize = 1024;
// Longer than the longest needle (43 bytes), so a needle split between two
// reads is still seen whole.
constexpr std::size_t kErrorWindowCarry = 64;
constexpr auto kFailureSettle = std::chrono::milliseconds(30);
constexpr auto kFailurePoll = std::chrono::milliseconds(2);
// How often cancellation and the deadline are looked at while a frame waits
// for room in the pipe; room itself ends the wait at once.
constexpr auto kWritePoll = std::chrono::milliseconds(10);

constexpr std::array<std::string_view, kCuaStderrKinds.size()> kNeedles = {
    "heap out of memory",
    "allocation failed",
    "fatal error:",
    "maximum call stack size exceeded",
    "err_access_denied",
    "operation not permitted",
    "unsupported node repl evaluator",
    "tarvo_cua_runtime_exit:invalid-input-json",
    "tarvo_cua_runtime_exit:unexpected-message",
    "tarvo_cua_runtime_exit:idle-domain-error",
    "tarvo_cua_runtime_exit:unawaited-operations",
    "tarvo_cua_runtime_exit:input-frame-limit"};

CuaRuntimeItem parse_line(std::string_view line) {
  // The default depth bound keeps a frame that model code nested without
  // end from exhausting the stack of whoever walks it. Half a character
  // that model code cut from a string is no reason to lose the kernel.
  auto value = common::parse_json(line, {.replace_lone_surrogates = true});
  if (!value) return tl::unexpected(std::string(kInvalidRuntimeFrame));
  return std::move(*value);
}

}  // namespace

CuaRuntimeFrames::CuaRuntimeFrames(platform::PipeEnd pipe) : pipe_(std::move(pipe)), buffer_(kOutputReadSize, '\0') {
  if (auto made = platform::make_pipe_nonblocking(pipe_); !made) finish("Read CUA runtime: " + made.error());
}

void CuaRuntimeFrames::finish(std::string text) {
  ready_.emplace_back(tl::unexpected(std::move(text)));
  finished_ = true;
  pipe_ = platform::PipeEnd();
}

void CuaRuntimeFrames::take(std::string_view chunk) {
  while (!chunk.empty()) {
    const std::size_t end = chunk.find('\n');
    const std::size_t take = end == std::string_view::npos ? chunk.size() : end + 1;
    if (line_.size() + take > kCuaRuntimeFrameLimit ||
        (end == std::string_view::npos && line_.size() + take == kCuaRuntimeFrameLimit)) {
      finish(std::string(kRuntimeFrameLimit));
      return;
    }
    line_.append(chunk.substr(0, take));
    chunk.remove_prefix(take);
    if (end == std::string_view::npos) break;
    ready_.push_back(parse_line(line_));
    line_.clear();
  }
}

common::Received<CuaRuntimeItem> CuaRuntimeFrames::recv_until(std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    if (!ready_.empty()) {
      common::Received<CuaRuntimeItem> item{common::RecvStatus::Value, std::move(ready_.front())};
      ready_.pop_front();
      return item;
    }
    if (finished_) return {common::RecvStatus::Closed, std::nullopt};
    const ssize_t got = ::read(pipe_.fd(), buffer_.data(), buffer_.size());
    if (got > 0) {
      take(std::string_view(buffer_.data(), static_cast<std::size_t>(got)));
      continue;
    }
    if (got == 0) {
      finish(std::string(line_.empty() ? kRuntimeClosed : kRuntimeFrameLimit));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) {
      finish("Read CUA runtime: " + common::os_error_text(errno));
      continue;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return {common::RecvStatus::Timeout, std::nullopt};
    const auto left = deadline - now;
    // Rounded up, so that a wait never ends just short of the deadline.
    const auto millis = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    pollfd readable{.fd = pipe_.fd(), .events = POLLIN, .revents = 0};
    if (::poll(&readable, 1, static_cast<int>(std::min<decltype(millis)>(millis, INT_MAX))) < 0 && errno != EINTR) {
      finish("Read CUA runtime: " + common::os_error_text(errno));
    }
  }
}

void cua_runtime_stderr_reader(SharedRuntimeDiagnostics diagnostics, platform::PipeEnd pipe) {
  platform::PipeEnd source = std::move(pipe);
  std::string window;
  char buffer[kErrorReadSize];
  for (;;) {
    const ssize_t got = ::read(source.fd(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    window.append(buffer, static_cast<std::size_t>(got));
    const std::string lowered = common::ascii_lower(window);
    if (auto guard = diagnostics->lock()) {
      auto& record = **guard;
      const auto count = static_cast<std::uint64_t>(got);
      record.stderr_bytes = record.stderr_bytes > std::numeric_limits<std::uint64_t>::max() - count
                                ? std::numeric_limits<std::uint64_t>::max()
                                : record.stderr_bytes + count;
      for (std::size_t bit = 0; bit < kNeedles.size(); ++bit) {
        if (lowered.find(kNeedles[bit]) != std::string::npos) record.stderr_flags |= static_cast<std::uint16_t>(1u << bit);
      }
    }
    if (window.size() > kErrorWindowCarry) window.erase(0, window.size() - kErrorWindowCarry);
  }
  if (auto guard = diagnostics->lock()) (**guard).closed = true;
}

CuaRuntimeInputWriter::CuaRuntimeInputWriter(platform::PipeEnd pipe) : pipe_(std::move(pipe)) {
  if (auto made = platform::make_pipe_nonblocking(pipe_); !made) unusable_ = std::move(made).error();
}

CuaRuntimeInputWriter::Outcome CuaRuntimeInputWriter::write(std::string_view bytes,
                                                            std::chrono::steady_clock::time_point wait_until) {
  if (unusable_) return tl::unexpected(*unusable_);
  const std::size_t done = in_flight_.value_or(0);
  auto written = platform::write_to_pipe_until(pipe_, bytes.substr(std::min(done, bytes.size())), wait_until);
  if (!written) {
    in_flight_.reset();
    return tl::unexpected(std::move(written).error());
  }
  if (done + *written < bytes.size()) {
    in_flight_ = done + *written;
    return std::nullopt;
  }
  in_flight_.reset();
  return bytes.size();
}

tl::expected<void, std::string> write_cua_runtime_frame(CuaRuntimeInputWriter& writer, const nlohmann::json& message,
                                                        const std::atomic<bool>& cancel,
                                                        std::chrono::steady_clock::time_point deadline) {
  std::string frame = common::write_json(message);
  if (frame.size() > kCuaRuntimeFrameLimit) return tl::unexpected(std::string(kHostFrameLimit));
  frame.push_back('\n');
  for (;;) {
    if (cancel.load()) return tl::unexpected(std::string(kCancelledDuringWrite));
    if (std::chrono::steady_clock::now() >= deadline) return tl::unexpected(std::string(kTimedOutDuringWrite));
    // Waits for room in the pipe for up to one poll, so that cancellation
    // and the deadline are still looked at that often.
    auto outcome = writer.write(frame, std::min(deadline, std::chrono::steady_clock::now() + kWritePoll));
    if (!outcome) return tl::unexpected("Write CUA runtime: " + outcome.error());
    if (*outcome) return {};
  }
}

bool CuaRuntimeProcess::ended() {
  if (!wait_status) wait_status = child.try_wait();
  return wait_status.has_value();
}

std::string describe_cua_runtime_failure(CuaRuntimeProcess& process, const SharedRuntimeDiagnostics& diagnostics,
                                         std::string_view context) {
  const auto reader_closed = [&] {
    auto guard = diagnostics->lock();
    return guard && (**guard).closed;
  };
  const auto until = std::chrono::steady_clock::now() + kFailureSettle;
  bool settled = process.ended() && reader_closed();
  while (!settled && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(kFailurePoll);
    settled = process.ended() && reader_closed();
  }
  CuaRuntimeDiagnostics seen;
  if (auto guard = diagnostics->lock()) seen = **guard;

  std::string exit_code = "None";
  std::string signal = "None";
  if (process.wait_status && WIFEXITED(*process.wait_status)) {
    exit_code = "Some(" + std::to_string(static_cast<std::int32_t>(WEXITSTATUS(*process.wait_status))) + ")";
  } else if (process.wait_status && WIFSIGNALED(*process.wait_status)) {
    signal = "Some(" + std::to_string(WTERMSIG(*process.wait_status)) + ")";
  }
  std::string flags = "[";
  for (std::size_t bit = 0; bit < kCuaStderrKinds.size(); ++bit) {
    if ((seen.stderr_flags & (1u << bit)) == 0) continue;
    if (flags.size() > 1) flags += ", ";
    flags += "\"" + std::string(kCuaStderrKinds[bit]) + "\"";
  }
  flags += "]";
  return std::string(context) + " (pid=" + std::to_string(process.pid) +
         ", exited=" + (process.wait_status ? "true" : "false") + ", exit_code=" + exit_code + ", signal=" + signal +
         ", stderr_bytes=" + std::to_string(seen.stderr_bytes) + ", stderr_flags=" + flags + ")";
}

}  // namespace tarvo::cua_client

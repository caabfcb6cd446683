/*
 * Moves messages over a descriptor as frames: a four-byte length, lowest byte first, then the
 * body. The plain reader and writer work on raw bodies and the message functions add the encoding
 * on top; one pair also carries a descriptor alongside the frame, and another reader gives up at a
 * deadline. Readers that return an optional leave it empty when the stream ends before a frame,
 * and the size limit holds in both directions.
 */
#include "shell-runtime/runner_io/runner_frames.hpp"

#include "common/try.hpp"
#include "platform/descriptor_passing.hpp"
#include "platform/fd_io.hpp"
#include "shell-runtime/records/runner_message_codec.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace tarvo::shell_runtime {

namespace {

// Reported when the stream ends after part of a frame has been promised or received.
constexpr std::string_view kUnexpectedEnd = "failed to fill whole buffer";

std::string system_error(int error) { return std::strerror(error); }

// The end of the stream, however the system says it.
bool is_end(int error) { return error == 0 || error == EPIPE || error == ECONNRESET; }

}  // namespace

std::string frame_too_large(std::uint64_t length) { return "frame too large: " + std::to_string(length); }

// The size is tested before it is narrowed to 32 bits. A body of 300 bytes gets the header 44, 1,
// 0, 0, since 1 * 256 + 44 = 300.
tl::expected<void, std::string> write_runner_frame(int fd, std::string_view body) {
  if (body.size() > kMaxRunnerFrameBytes) return tl::unexpected(frame_too_large(body.size()));
  const auto length = static_cast<std::uint32_t>(body.size());
  const unsigned char header[4] = {static_cast<unsigned char>(length), static_cast<unsigned char>(length >> 8),
                                   static_cast<unsigned char>(length >> 16), static_cast<unsigned char>(length >> 24)};
  // In one write, so that the reader never wakes to a length whose bytes
  // are still to come (its wait for the rest would not wake on them).
  if (auto written = platform::write_all(fd, header, sizeof header, body.data(), body.size()); !written) {
    return tl::unexpected(system_error(written.error()));
  }
  return {};
}

tl::expected<std::optional<std::string>, std::string> read_runner_frame(int fd) {
  unsigned char header[4];
  if (auto read = platform::read_exact(fd, header, sizeof header); !read) {
    if (is_end(read.error())) return std::optional<std::string>();
    return tl::unexpected(system_error(read.error()));
  }
  // The top byte is widened first because shifting it by 24 as a signed int could run into the
  // sign bit.
  const std::uint32_t length = header[0] | (header[1] << 8) | (header[2] << 16) | (std::uint32_t(header[3]) << 24);
  // Refused before the buffer is allocated, so a bad length cannot demand up to 4 GiB.
  if (length > kMaxRunnerFrameBytes) return tl::unexpected(frame_too_large(length));
  std::string body(length, '\0');
  if (auto read = platform::read_exact(fd, body.data(), length); !read) {
    return tl::unexpected(is_end(read.error()) ? std::string(kUnexpectedEnd) : system_error(read.error()));
  }
  return std::optional<std::string>(std::move(body));
}

tl::expected<void, std::string> serialize_framed_message(int fd, const FramedMessage& message) {
  const std::string body = TRY(serialize_framed_body(message));
  return write_runner_frame(fd, body);
}

tl::expected<std::optional<FramedMessage>, std::string> parse_framed_message(int fd) {
  auto body = TRY(read_runner_frame(fd));
  if (!body) return std::optional<FramedMessage>();
  auto message = deserialize_framed_message(*body);
  if (!message) return tl::unexpected(message.error().message());
  return std::optional<FramedMessage>(std::move(*message));
}

// Builds header and body in one buffer, so that the descriptor is sent along with the start of the
// frame. `attached` is not closed here.
tl::expected<void, std::string> serialize_framed_message_with(int fd, const FramedMessage& message, int attached) {
  const std::string body = TRY(serialize_framed_body(message));
  if (body.size() > kMaxRunnerFrameBytes) return tl::unexpected(frame_too_large(body.size()));
  const auto length = static_cast<std::uint32_t>(body.size());
  std::string frame = {static_cast<char>(length), static_cast<char>(length >> 8), static_cast<char>(length >> 16),
                       static_cast<char>(length >> 24)};
  frame += body;
  const int descriptors[] = {attached};
  if (auto sent = platform::send_with_descriptors(fd, frame.data(), frame.size(), descriptors); !sent) {
    return tl::unexpected(system_error(sent.error()));
  }
  return {};
}

tl::expected<std::optional<FramedMessage>, std::string> parse_framed_message_with(int fd, platform::OwnedFd& attached) {
  // Cleared first, so a caller's earlier descriptor cannot be mistaken for one that came with this
  // message.
  attached.reset();
  unsigned char header[4];
  // Asks for the header alone, leaving the body for the plain reads below.
  auto first = platform::receive_with_descriptors(fd, header, sizeof header, true);
  if (!first) return tl::unexpected(system_error(first.error()));
  // One descriptor is taken; any more close with what received them.
  if (!first->descriptors.empty()) attached = std::move(first->descriptors.front());
  if (first->size == 0) return std::optional<FramedMessage>();
  // A stream may deliver part of the header: after one byte, the other three are read to header +
  // 1. An end here is an error, as the frame has begun.
  if (auto read = platform::read_exact(fd, header + first->size, sizeof header - first->size); !read) {
    return tl::unexpected(is_end(read.error()) ? std::string(kUnexpectedEnd) : system_error(read.error()));
  }
  const std::uint32_t length = header[0] | (header[1] << 8) | (header[2] << 16) | (std::uint32_t(header[3]) << 24);
  if (length > kMaxRunnerFrameBytes) return tl::unexpected(frame_too_large(length));
  std::string body(length, '\0');
  if (auto read = platform::read_exact(fd, body.data(), length); !read) {
    return tl::unexpected(is_end(read.error()) ? std::string(kUnexpectedEnd) : system_error(read.error()));
  }
  auto message = deserialize_framed_message(body);
  if (!message) return tl::unexpected(message.error().message());
  return std::optional<FramedMessage>(std::move(*message));
}

// For callers that are owed a frame: a clean end becomes a broken-pipe error here.
tl::expected<std::string, std::string> read_runner_frame_until(int fd, std::chrono::steady_clock::time_point deadline) {
  auto frame = TRY(read_runner_frame_or_end_until(fd, deadline));
  if (!frame) return tl::unexpected(system_error(EPIPE));
  return std::move(*frame);
}

// Collects the length first, then raises `wanted` to the whole frame and goes round again. The
// deadline is a fixed point in time, so slow trickles of bytes do not extend it. The descriptor
// must be a socket, as recv is used.
tl::expected<std::optional<std::string>, std::string> read_runner_frame_or_end_until(
    int fd, std::chrono::steady_clock::time_point deadline) {
  // Read as the bytes come: a frame larger than the socket's buffer never
  // lies there whole.
  std::string frame;
  std::size_t wanted = 4;
  bool has_length = false;
  while (true) {
    while (frame.size() < wanted) {
      char buffer[65536];
      // Capped at what this frame still lacks, so bytes of the next frame stay in the socket for
      // the next call.
      const std::size_t room = std::min(sizeof buffer, wanted - frame.size());
      const ssize_t got = ::recv(fd, buffer, room, MSG_DONTWAIT);
      if (got > 0) {
        frame.append(buffer, static_cast<std::size_t>(got));
        continue;
      }
      if (got == 0) {
        if (frame.empty()) return std::optional<std::string>();
        return tl::unexpected(system_error(EPIPE));
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return tl::unexpected(system_error(errno));
      // Looked at only when nothing is waiting, so bytes that have already arrived are still read
      // after the deadline.
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) return tl::unexpected(std::string(kFrameWaitTimedOut));
      // Rounded up, as 0.4 ms cut down to 0 would make poll return at once and the loop spin; the
      // cap keeps the value within poll's int.
      const auto wait_ms = std::min<std::chrono::milliseconds::rep>(
          std::chrono::ceil<std::chrono::milliseconds>(left).count(), INT32_MAX);
      pollfd wait{fd, POLLIN, 0};
      // A timeout or a signal needs no handling of its own: the loop tries recv again, and the
      // deadline test decides.
      if (::poll(&wait, 1, static_cast<int>(wait_ms)) < 0 && errno != EINTR) return tl::unexpected(system_error(errno));
    }
    if (has_length) return std::optional<std::string>(frame.substr(4));
    const auto* header = reinterpret_cast<const unsigned char*>(frame.data());
    const std::uint32_t length = header[0] | (header[1] << 8) | (header[2] << 16) | (std::uint32_t(header[3]) << 24);
    if (length > kMaxRunnerFrameBytes) return tl::unexpected(frame_too_large(length));
    // With a length of 0 this stays at 4, so the next round returns an empty body, which is
    // distinct from the empty optional for the end.
    wanted = 4 + std::size_t(length);
    has_length = true;
  }
}

}  // namespace tarvo::shell_runtime

#pragma once

// Runner frames on a stream socket or pipe: a 4-byte little-endian length,
// then a body of at most 8 MiB holding one runner message as JSON. Writing
// refuses a body over the limit before anything is written; reading takes
// an end of the stream before or inside the length as a clean end, and one
// inside the body as an error.

#include "platform/owned_fd.hpp"
#include "shell-runtime/records/runner_message.hpp"

#include <tl/expected.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::shell_runtime {

inline constexpr std::uint32_t kMaxRunnerFrameBytes = 0x800000;
inline constexpr std::string_view kFrameWaitTimedOut = "timed out waiting for a complete IPC frame";

// "frame too large: <n>".
std::string frame_too_large(std::uint64_t length);

// One body framed and written: the length, then the body.
tl::expected<void, std::string> write_runner_frame(int fd, std::string_view body);
// One body read; nothing at a clean end of the stream.
tl::expected<std::optional<std::string>, std::string> read_runner_frame(int fd);

tl::expected<void, std::string> serialize_framed_message(int fd, const FramedMessage& message);
tl::expected<std::optional<FramedMessage>, std::string> parse_framed_message(int fd);

// The same on a Unix stream socket with a copy of the descriptor `attached`
// sent with the frame's first bytes (a channel handed on with a spawn
// request), and read with whatever descriptor came with them in `attached`
// (closed when none came).
tl::expected<void, std::string> serialize_framed_message_with(int fd, const FramedMessage& message, int attached);
tl::expected<std::optional<FramedMessage>, std::string> parse_framed_message_with(int fd, platform::OwnedFd& attached);

// One frame's body read from a socket as its bytes arrive: fails with
// kFrameWaitTimedOut at the deadline (at once when it has passed and the
// frame is not there whole), with "frame too large: <n>", or with the
// system's error (a peer that closed without a whole frame is "Broken
// pipe").
tl::expected<std::string, std::string> read_runner_frame_until(int fd, std::chrono::steady_clock::time_point deadline);
// The same, but a peer that closed before sending any byte of a frame is a
// clean end (nothing), told apart from one that closed inside a frame.
tl::expected<std::optional<std::string>, std::string> read_runner_frame_or_end_until(
    int fd, std::chrono::steady_clock::time_point deadline);

}  // namespace tarvo::shell_runtime

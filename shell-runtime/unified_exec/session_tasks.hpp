#pragma once

// The tasks that carry a session's standard input to its command, one
// thread each for the life of the session. Elevated: the frame writer is
// the only writer of the command runner's "-in" socket and drains the
// session's outbound frame queue, which the stdin forwarder (stdin and
// close_stdin), the terminator and the resizer feed.

#include "common/concurrency/channel.hpp"
#include "platform/owned_fd.hpp"
#include "platform/pty/process_session.hpp"
#include "shell-runtime/records/runner_message.hpp"

#include <memory>
#include <string_view>
#include <thread>

namespace tarvo::shell_runtime {

inline constexpr std::string_view kRunnerResizeClosed = "runner resize pipe closed";

// Room of a session's stdin channel, in chunks.
inline constexpr std::size_t kSessionStdinCapacity = 128;

// Starts the writer of `runner_in` and returns the sending side of its
// queue. The writer ends (closing the socket, so the command runner reads
// the end of its input) once every sender is gone or a write fails; from
// then on every send fails.
common::Sender<FramedMessage> spawn_runner_frame_writer(platform::OwnedFd runner_in);

// Stdin chunks as "stdin" messages (through the terminal's input
// translation when `tty`); at the end of the chunks, or when the queue is
// gone, one "close_stdin" when `stdin_open`.
std::thread spawn_elevated_stdin_forwarder(common::Receiver<platform::ByteChunk> chunks,
                                           common::Sender<FramedMessage> frames, bool tty, bool stdin_open);

// The session's terminator: one "terminate" frame per call, never failing
// (stopping a session whose command runner is gone is harmless).
std::unique_ptr<platform::ProcessTerminator> runner_terminator(common::Sender<FramedMessage> frames);
// The terminal session's resizer: a "resize" frame of rows, then columns;
// kRunnerResizeClosed once the writer has ended.
std::unique_ptr<platform::SizeController> runner_resizer(common::Sender<FramedMessage> frames);

}  // namespace tarvo::shell_runtime

#pragma once

// The threads that serve the pipes of a child process, so that the code that
// drives the child works with channels instead of pipes. A reader forwards
// what one output pipe gives as tagged chunks; a writer writes the chunks it
// receives to the child's standard input and reports a failed write once as a
// standard-error chunk.
//
//   auto [out_tx, out_rx] = pipe_output_channel();
//   auto [in_tx, in_rx] = pipe_input_channel();
//   std::thread(pipe_reader_thread, out_tx, std::move(stdout_pipe), kStdoutStream).detach();
//   std::thread(pipe_reader_thread, out_tx, std::move(stderr_pipe), kStderrStream).detach();
//   std::thread(pipe_writer_thread, std::move(in_rx), std::move(out_tx), std::move(stdin_pipe)).detach();
//
// Each body is the whole life of a plain thread (no name, the default stack):
// it owns its pipe end and channel ends and lets go of them when it stops.
// Dropping every sender of a writer's input ends the writer after the queued
// chunks, and the child then reads the end of its input.

#include "common/concurrency/channel.hpp"
#include "platform/pipe_end.hpp"

#include <tl/expected.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace tarvo::platform {

// The most one read gives, and so the largest output chunk.
inline constexpr std::size_t kPipeReadSize = 4096;
// A shell session's channels: chunks that wait before a sender blocks.
inline constexpr std::size_t kPipeOutputCapacity = 16;
inline constexpr std::size_t kPipeInputCapacity = 8;

inline constexpr std::uint8_t kStdoutStream = 0;
// Also the stream of the writer's failure text.
inline constexpr std::uint8_t kStderrStream = 1;

inline constexpr std::string_view kStdinWriteFailedPrefix = "stdin write failed: ";

struct OutputChunk {
  std::string bytes;  // one read, 1 to kPipeReadSize bytes
  std::uint8_t stream = kStdoutStream;
};

// Written to the pipe as one unit.
using InputChunk = std::string;

// The outcome of writing one input chunk; the error is the system's text.
using PipeWriteResult = tl::expected<void, std::string>;

// A write to a pipe whose reader has gone raises SIGPIPE, which would end the
// whole program. A thread that writes to a child blocks it for itself, so
// the write fails with EPIPE instead, and takes the signal that stays
// pending.
void block_broken_pipe_signal();
// Writes all of `bytes`, after partial writes too; the error is the system's
// text. Call it on a thread that blocks SIGPIPE.
PipeWriteResult write_to_pipe(const PipeEnd& pipe, std::string_view bytes);

// For a pipe end its owner writes from its own thread: makes the end
// non-blocking, so that write_to_pipe_until never waits past its time.
tl::expected<void, std::string> make_pipe_nonblocking(const PipeEnd& pipe);
// Writes what the non-blocking `pipe` takes of `bytes`, waiting for room
// (not polling) until `until`; the count written, all of `bytes` unless
// `until` came first. A broken pipe fails with EPIPE on any thread: its
// signal is blocked for the write and taken.
tl::expected<std::size_t, std::string> write_to_pipe_until(const PipeEnd& pipe, std::string_view bytes,
                                                           std::chrono::steady_clock::time_point until);

// Bounded to kPipeOutputCapacity and kPipeInputCapacity chunks.
std::pair<common::Sender<OutputChunk>, common::Receiver<OutputChunk>> pipe_output_channel();
std::pair<common::Sender<InputChunk>, common::Receiver<InputChunk>> pipe_input_channel();

// Forwards every read of `pipe` as a chunk tagged `stream` until the end of
// the stream, a read error (dropped without a report) or a receiver that is
// gone.
void pipe_reader_thread(common::Sender<OutputChunk> output, PipeEnd pipe, std::uint8_t stream);

// Writes each input chunk whole. The first failed write is reported as the
// standard-error chunk "stdin write failed: <error>" and ends the thread;
// nothing after it is written.
void pipe_writer_thread(common::Receiver<InputChunk> input, common::Sender<OutputChunk> output, PipeEnd pipe);

}  // namespace tarvo::platform

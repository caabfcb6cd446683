#pragma once

// The plain threads between the runner's own standard streams and a
// sandboxed command's channels, one per blocking stream: the runner's
// standard input into the session's stdin channel, a session output channel
// into the runner's standard output or error, a child's output pipe into an
// output channel, and the join of one spawn's two pumps. Every channel
// blocks when full, so nothing is dropped while someone still reads.

#include "common/concurrency/channel.hpp"
#include "platform/owned_fd.hpp"
#include "platform/pty/process_session.hpp"

#include <thread>

namespace tarvo::shell_runtime {

// The size of every read here; each chunk is allocated at its exact size.
inline constexpr std::size_t kRelayReadSize = 8192;

struct Finished {};

struct StdinJob {
  int input = 0;
  common::Sender<platform::ByteChunk> sender;
  common::Sender<Finished> finished;
};

struct OutputJob {
  common::Receiver<platform::ByteChunk> receiver;
  common::Sender<Finished> finished;
};

struct PumpJob {
  common::Sender<platform::ByteChunk> sender;
  platform::OwnedFd pipe;
};

// Runner standard input → the stdin channel, until its end.
void run_stdio_bridge(StdinJob job);
// A session output channel → the runner's standard error (the first) or
// standard output (the second), each chunk written whole at once.
void forward_sandbox_output(OutputJob job);
void forward_sandbox_output_2(OutputJob job);
// A child's output pipe → an output channel; once nobody receives, the pipe
// is still read to its end so that the child never blocks on it.
void read_pipe_to_end(PumpJob job);
void join_output_pumps(std::thread first, std::thread second);

}  // namespace tarvo::shell_runtime

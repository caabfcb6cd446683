/*
 * Copies bytes between descriptors and channels, each loop meant to block on a thread of its own.
 * A loop ends when its source ends or fails; the forwarders also stop when their destination
 * fails, while the pump reads on and discards. The stdin and output forwarders send Finished on
 * each way out, whatever the reason was.
 */
#include "shell-runtime/runner_io/stream_relay.hpp"

#include "platform/fd_io.hpp"

#include <cerrno>
#include <cstring>
#include <string>

#include <unistd.h>

namespace tarvo::shell_runtime {

namespace {

// One line on the runner's standard error in one write, so that it is not
// interleaved with other output there.
void report(const std::string& text, int error) {
  const std::string line = text + std::strerror(error) + "\n";
  (void)platform::write_all(STDERR_FILENO, line.data(), line.size());
}

void forward_to(OutputJob job, int destination) {
  while (auto chunk = job.receiver.recv()) {
    if (auto written = platform::write_all(destination, chunk->data(), chunk->size()); !written) {
      report("shell sandbox output forwarder failed to write: ", written.error());
      break;
    }
  }
  (void)job.finished.send(Finished{});
}

}  // namespace

void run_stdio_bridge(StdinJob job) {
  std::uint8_t buffer[kRelayReadSize];
  while (true) {
    const ssize_t got = ::read(job.input, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      report("shell sandbox stdin forwarder failed: ", errno);
      break;
    }
    if (got == 0) break;
    // Fails once the receiving side is gone; the input after this chunk is then left unread.
    if (!job.sender.send(platform::ByteChunk(buffer, buffer + got))) break;
  }
  (void)job.finished.send(Finished{});
}

void forward_sandbox_output(OutputJob job) { forward_to(std::move(job), STDERR_FILENO); }

void forward_sandbox_output_2(OutputJob job) { forward_to(std::move(job), STDOUT_FILENO); }

void read_pipe_to_end(PumpJob job) {
  std::uint8_t buffer[kRelayReadSize];
  bool receiving = true;
  while (true) {
    const ssize_t got = ::read(job.pipe.fd(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    // After the first failed send the flag stays false, so later chunks are not even built.
    if (receiving) receiving = job.sender.send(platform::ByteChunk(buffer, buffer + got));
  }
  job.pipe.reset();
}

void join_output_pumps(std::thread first, std::thread second) {
  // Joining a thread that was never started or was already joined would throw.
  if (first.joinable()) first.join();
  if (second.joinable()) second.join();
}

}  // namespace tarvo::shell_runtime

#include "shell-runtime/runner_io/stream_relay.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace tarvo::shell_runtime {
namespace {

using platform::OwnedFd;

std::pair<OwnedFd, OwnedFd> pipe_ends() {
  int ends[2];
  EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  return {OwnedFd(ends[0]), OwnedFd(ends[1])};
}

TEST(StreamRelay, StandardInputArrivesInChunksOfAtMostTheReadSizeThenFinishes) {
  auto [read_end, write_end] = pipe_ends();
  const std::string input(20000, 'i');
  ASSERT_EQ(::write(write_end.fd(), input.data(), input.size()), ssize_t(input.size()));
  write_end.reset();
  auto [tx, rx] = common::bounded_channel<platform::ByteChunk>(1);
  auto [done_tx, done_rx] = common::bounded_channel<Finished>(1);
  std::thread bridge(run_stdio_bridge, StdinJob{read_end.fd(), std::move(tx), std::move(done_tx)});
  std::string seen;
  while (auto chunk = rx.recv()) {
    EXPECT_GE(chunk->size(), 1u);
    EXPECT_LE(chunk->size(), kRelayReadSize);
    seen.append(chunk->begin(), chunk->end());
  }
  EXPECT_TRUE(done_rx.recv());
  bridge.join();
  EXPECT_EQ(seen, input);
}

TEST(StreamRelay, APumpReadsItsPipeToTheEndWhetherOrNotAnyoneReceives) {
  for (const bool receiving : {true, false}) {
    auto [read_end, write_end] = pipe_ends();
    auto [tx, rx] = common::bounded_channel<platform::ByteChunk>(2);
    std::optional<common::Receiver<platform::ByteChunk>> receiver(std::move(rx));
    if (!receiving) receiver.reset();
    std::thread pump(read_pipe_to_end, PumpJob{std::move(tx), std::move(read_end)});
    // Far more than the pipe and the channel hold: a pump that stopped
    // reading would block this writer.
    const std::string block(65536, 'o');
    std::thread writer([&, fd = write_end.fd()] {
      for (int i = 0; i < 64; ++i) ASSERT_EQ(::write(fd, block.data(), block.size()), ssize_t(block.size()));
    });
    std::size_t seen = 0;
    if (receiving) {
      while (seen < 64 * block.size()) seen += receiver->recv()->size();
    }
    writer.join();
    write_end.reset();
    join_output_pumps(std::move(pump), std::thread());
    if (receiving) {
      EXPECT_EQ(seen, 64 * block.size());
      EXPECT_EQ(receiver->recv(), std::nullopt);
    }
  }
}

TEST(StreamRelay, OutputIsWrittenWholeAndTheForwarderFinishesAtTheEnd) {
  auto [read_end, write_end] = pipe_ends();
  const int saved = ::dup(STDOUT_FILENO);
  ASSERT_GE(::dup2(write_end.fd(), STDOUT_FILENO), 0);
  write_end.reset();
  auto [tx, rx] = common::bounded_channel<platform::ByteChunk>(4);
  auto [done_tx, done_rx] = common::bounded_channel<Finished>(1);
  std::thread forwarder(forward_sandbox_output_2, OutputJob{std::move(rx), std::move(done_tx)});
  ASSERT_TRUE(tx.send(platform::ByteChunk{'n', 'o', ' ', 'e', 'n', 'd'}));
  char seen[6];
  ASSERT_EQ(::read(read_end.fd(), seen, sizeof seen), 6);
  EXPECT_EQ(std::string(seen, 6), "no end");
  { auto released = std::move(tx); }
  EXPECT_TRUE(done_rx.recv());
  forwarder.join();
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
}

}  // namespace
}  // namespace tarvo::shell_runtime

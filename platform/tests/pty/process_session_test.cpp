/*
 * Drives a process session through in-memory channels, with no real process behind it, and checks
 * how output, exit code, stdin and termination depend on each other. The fixture keeps the far
 * ends of the session's channels, so a test plays the child: it sends chunks and an exit code, and
 * receives what was written to stdin. Dropping a fixture sender is how a test ends that stream.
 * The terminator's count is shared with the fixture, which shows how often the session really
 * called it.
 */
#include "platform/pty/process_session.hpp"

#include <gtest/gtest.h>

namespace tarvo::platform {
namespace {

class CountingTerminator : public ProcessTerminator {
 public:
  explicit CountingTerminator(std::shared_ptr<std::atomic<int>> calls) : calls_(std::move(calls)) {}
  // Counts the call, then reports failure, so the tests also cover a terminator that fails:
  // interrupt() still succeeds below although this returns an error.
  tl::expected<void, std::string> terminate() override {
    ++*calls_;
    return tl::unexpected(std::string("already gone"));
  }

 private:
  std::shared_ptr<std::atomic<int>> calls_;
};

// The caller's side of one session: its output senders, its exit sender,
// the stdin channel's receiver and the terminator's call count.
struct Fixture {
  std::optional<common::Sender<ByteChunk>> stdout_tx;
  std::optional<common::Sender<ByteChunk>> stderr_tx;
  std::optional<common::Sender<std::int32_t>> exit_tx;
  std::optional<common::Receiver<ByteChunk>> stdin_rx;
  // Shared because the terminator itself moves into the session; the count stays readable here
  // whatever happens to it.
  std::shared_ptr<std::atomic<int>> terminations = std::make_shared<std::atomic<int>>(0);
  std::optional<ProcessSession> session;

  static Fixture make(bool with_stderr, bool tty, bool with_terminator) {
    Fixture f;
    auto [out_tx, out_rx] = common::bounded_channel<ByteChunk>(4);
    auto [err_tx, err_rx] = common::bounded_channel<ByteChunk>(4);
    auto [exit_tx, exit_rx] = common::bounded_channel<std::int32_t>(1);
    auto [in_tx, in_rx] = common::bounded_channel<ByteChunk>(8);
    ProcessSessionParts parts{std::move(in_tx), std::move(out_rx), std::nullopt, std::move(exit_rx),
                              nullptr,          std::nullopt,      nullptr,      tty};
    // Without this the session gets no stderr receiver, and both ends of the unused channel die
    // when make() returns.
    if (with_stderr) parts.stderr_subscription.emplace(std::move(err_rx));
    if (with_terminator) parts.terminator = std::make_unique<CountingTerminator>(f.terminations);
    f.session.emplace(spawn_process_session_tasks(std::move(parts)));
    f.stdout_tx.emplace(std::move(out_tx));
    if (with_stderr) f.stderr_tx.emplace(std::move(err_tx));
    f.exit_tx.emplace(std::move(exit_tx));
    f.stdin_rx.emplace(std::move(in_rx));
    return f;
  }
};

ByteChunk bytes(std::string_view text) { return ByteChunk(text.begin(), text.end()); }

TEST(ProcessSession, OutputOutlivesTheExitAndEndsWithItsStream) {
  Fixture f = Fixture::make(false, false, true);
  EXPECT_EQ(f.session->stderr_chunks.recv(), std::nullopt);
  for (const char* text : {"a", "b", "c"}) ASSERT_TRUE(f.stdout_tx->send(bytes(text)));
  ASSERT_TRUE(f.exit_tx->send(7));
  EXPECT_EQ(f.session->exit.recv(), 7);
  EXPECT_TRUE(f.session->handle->exited());
  EXPECT_EQ(f.session->handle->exit_code(), 7);
  // Far more than both channels hold: the forwarder waits instead of dropping.
  std::thread writer([&] {
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(f.stdout_tx->send(bytes(std::to_string(i))));
    // Dropping the sender ends the stream; without it the reading loop below would wait for ever
    // after "999".
    f.stdout_tx.reset();
  });
  std::vector<std::string> seen;
  while (auto chunk = f.session->stdout_chunks.recv()) seen.emplace_back(chunk->begin(), chunk->end());
  writer.join();
  // Three chunks sent before the exit plus 1000 after it, so index 3 is the writer's "0".
  ASSERT_EQ(seen.size(), 1003u);
  EXPECT_EQ(seen[0], "a");
  EXPECT_EQ(seen[3], "0");
  EXPECT_EQ(seen.back(), "999");
}

TEST(ProcessSession, AWaiterThatGoesWithoutACodeIsMinusOne) {
  Fixture f = Fixture::make(true, false, false);
  f.exit_tx.reset();
  EXPECT_EQ(f.session->exit.recv(), -1);
  EXPECT_EQ(f.session->handle->exit_code(), -1);
}

TEST(ProcessSession, StdinClosesOnceAndKillsCallTheTerminatorOnce) {
  Fixture f = Fixture::make(true, false, true);
  // The clone is a second sender on the stdin channel: closing the handle's own one leaves the
  // channel open until the clone is released, and only then does the receiver see the end after
  // "in".
  auto clone = process_stdin_sender(*f.session->handle);
  ASSERT_TRUE(clone.send(bytes("in")));
  close_process_stdin(*f.session->handle);
  close_process_stdin(*f.session->handle);
  EXPECT_FALSE(process_stdin_sender(*f.session->handle).send(bytes("late")));
  { auto released = std::move(clone); }
  EXPECT_EQ(f.stdin_rx->recv(), bytes("in"));
  EXPECT_EQ(f.stdin_rx->recv(), std::nullopt);

  EXPECT_TRUE(f.session->handle->interrupt());
  EXPECT_EQ(*f.terminations, 1);
  kill_process_session(*f.session->handle);
  kill_process_session(*f.session->handle);
  terminate_process_session(*f.session->handle);
  // One call from interrupt() and one from the first kill; the second kill and the terminate add
  // none.
  EXPECT_EQ(*f.terminations, 2);
}

TEST(ProcessSession, InterruptNeedsAPipeSessionWithATerminator) {
  for (const auto& [tty, with_terminator] : {std::pair{true, true}, std::pair{false, false}}) {
    Fixture f = Fixture::make(true, tty, with_terminator);
    auto interrupted = f.session->handle->interrupt();
    ASSERT_FALSE(interrupted);
    EXPECT_EQ(interrupted.error(), kInterruptUnsupported);
    kill_process_session(*f.session->handle);
    // The refused interrupt() did not reach the terminator: on the tty the single call is the
    // kill's.
    EXPECT_EQ(*f.terminations, with_terminator ? 1 : 0);
  }
}

TEST(ProcessSession, TerminateStopsTheForwardersButKeepsWhatIsQueued) {
  Fixture f = Fixture::make(true, false, true);
  ASSERT_TRUE(f.stdout_tx->send(bytes("queued")));
  ASSERT_TRUE(f.stderr_tx->send(bytes("err")));
  ASSERT_EQ(f.session->stdout_chunks.recv(), bytes("queued"));
  ASSERT_EQ(f.session->stderr_chunks.recv(), bytes("err"));
  ASSERT_TRUE(f.stdout_tx->send(bytes("kept")));
  terminate_process_session(*f.session->handle);
  EXPECT_EQ(*f.terminations, 1);
  EXPECT_FALSE(f.stdout_tx->send(bytes("after")));
  std::vector<ByteChunk> rest;
  while (auto chunk = f.session->stdout_chunks.recv()) rest.push_back(*chunk);
  // "kept" may or may not have passed the forwarder before it was stopped, so both an empty rest
  // and one chunk are right.
  EXPECT_LE(rest.size(), 1u);
  if (!rest.empty()) {
    EXPECT_EQ(rest[0], bytes("kept"));
  }
  ASSERT_TRUE(f.exit_tx->send(0));
  EXPECT_EQ(f.session->exit.recv(), 0);
}

TEST(ProcessSession, AConsumerThatGoesStopsItsForwarder) {
  Fixture f = Fixture::make(true, false, true);
  { auto gone = std::move(f.session->stdout_chunks); }
  // The forwarder ends at its next chunk, and the producer learns of it.
  (void)f.stdout_tx->send(bytes("x"));
  bool refused = false;
  // The channel holds four chunks, so a few sends may still succeed before the refusal shows.
  for (int i = 0; i < 16 && !refused; ++i) refused = !f.stdout_tx->send(bytes("y"));
  EXPECT_TRUE(refused);
}

}  // namespace
}  // namespace tarvo::platform

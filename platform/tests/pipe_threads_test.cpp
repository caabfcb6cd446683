/*
 * Runs the pipe reader and writer bodies on real threads against child processes, and
 * write_to_pipe_until against bare pipes. A test moves one pipe end and its channel ends into a
 * BodyThread and works the opposite ends itself. A channel closes when its last sender is gone, so
 * a sender left behind in the test would keep drain() from finishing. Waits on channels and thread
 * bodies have a limit, so a stuck body becomes a failure and not a hang.
 */
#include "platform/pipe_threads.hpp"

#include "common/os_error.hpp"
#include "tests/support/child_process.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace tarvo::platform {
namespace {

using namespace std::chrono_literals;
using common::RecvStatus;
using testing::ChildProcess;

// Reached only when something is stuck; a wait returns as soon as its event happens.
constexpr auto kPatience = 30s;

// A thread body on a plain thread, with a way to wait for its end.
class BodyThread {
 public:
  template <class Body>
  explicit BodyThread(Body body) {
    // The future is taken before the promise moves into the thread. A plain promise is used
    // because the future of std::async would block in its destructor on a body that never ends.
    std::promise<void> done;
    finished_ = done.get_future();
    thread_ = std::thread([body = std::move(body), done = std::move(done)]() mutable {
      body();
      done.set_value();
    });
  }
  BodyThread(const BodyThread&) = delete;
  BodyThread& operator=(const BodyThread&) = delete;
  // Destroying a std::thread that is still joinable ends the process, so it must be either joined
  // or detached here.
  ~BodyThread() {
    // A body that never ended has already failed the test; leave it be.
    if (ended_within(kPatience)) {
      thread_.join();
    } else {
      thread_.detach();
    }
  }

  // wait_for does not use up the future, so a test can ask first and the destructor can ask again.
  bool ended_within(std::chrono::seconds limit) { return finished_.wait_for(limit) == std::future_status::ready; }

 private:
  std::future<void> finished_;
  std::thread thread_;
};

// Every value until the channel closes.
template <class T>
std::vector<T> drain(common::Receiver<T>& receiver) {
  // The limit applies to each value and not to the whole. On a timeout the values received so far
  // are returned, so the caller's own checks still run.
  std::vector<T> values;
  for (;;) {
    auto next = receiver.recv_for(kPatience);
    if (next.status == RecvStatus::Closed) return values;
    if (next.status == RecvStatus::Timeout) {
      ADD_FAILURE() << "the channel neither delivered nor closed";
      return values;
    }
    values.push_back(std::move(*next.value));
  }
}

template <class T>
T receive(common::Receiver<T>& receiver) {
  auto next = receiver.recv_for(kPatience);
  EXPECT_EQ(next.status, RecvStatus::Value);
  // Without a value the failure is already recorded, and a default T lets the test continue.
  return next.value ? std::move(*next.value) : T{};
}

std::string child_output(ChildProcess& child, std::size_t size) {
  std::string bytes(size, '\0');
  EXPECT_TRUE(child.read_exact(bytes.data(), size));
  return bytes;
}

std::string broken_pipe_text() { return common::os_error_text(EPIPE); }

ChildProcess cat_child() { return ChildProcess({"/bin/cat"}); }

TEST(PipeReaderThread, ForwardsAChildsOutputInOrderInChunksOfAtMostOneRead) {
  std::string counted;
  // Builds exactly what "seq 1 3000" prints, one number per line.
  for (int i = 1; i <= 3000; ++i) counted += std::to_string(i) + "\n";
  struct Case {
    const char* script;
    std::uint8_t stream;
    std::string expected;
  };
  const Case cases[] = {
      {"head -c 10000 /dev/zero", kStdoutStream, std::string(10000, '\0')},
      {"seq 1 3000", kStderrStream, counted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    ChildProcess child({"/bin/sh", "-c", c.script});
    ASSERT_TRUE(child.started());
    auto [sender, receiver] = pipe_output_channel();
    // The only sender moves into the thread, so the channel closes when the reader returns and
    // drain() can end.
    BodyThread reader([sender = std::move(sender), pipe = PipeEnd(child.take_output()), stream = c.stream]() mutable {
      pipe_reader_thread(std::move(sender), std::move(pipe), stream);
    });

    std::string joined;
    // Where one chunk ends and the next begins depends on timing, so only the size limits, the
    // stream and the joined bytes are checked. The channel is drained before child.wait(), since a
    // child whose output nobody takes could block on a full pipe and never exit.
    for (const OutputChunk& chunk : drain(receiver)) {
      EXPECT_GE(chunk.bytes.size(), 1u);
      EXPECT_LE(chunk.bytes.size(), kPipeReadSize);
      EXPECT_EQ(chunk.stream, c.stream);
      joined += chunk.bytes;
    }
    EXPECT_EQ(joined.size(), c.expected.size());
    // Compared inside EXPECT_TRUE so that a failure does not print thousands of bytes.
    EXPECT_TRUE(joined == c.expected);
    EXPECT_TRUE(reader.ended_within(kPatience));
    auto status = child.wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(testing::exited_cleanly(*status));
  }
}

TEST(PipeReaderThread, AReaderThatEndsEarlyLeavesTheSharedChannelToTheOther) {
  ChildProcess early({"/bin/sh", "-c", "printf early"});
  // "read line" blocks until the input closes. It then fails, but the ';' lets printf run anyway,
  // so the test decides when "late" is written.
  ChildProcess late({"/bin/sh", "-c", "read line; printf late"});
  ASSERT_TRUE(early.started() && late.started());
  auto [sender, receiver] = pipe_output_channel();
  // This reader gets a copy of the sender and the next one gets the original, so none stays in the
  // test and the channel closes when both readers are done.
  BodyThread late_reader([sender, pipe = PipeEnd(late.take_output())]() mutable {
    pipe_reader_thread(std::move(sender), std::move(pipe), kStdoutStream);
  });
  BodyThread early_reader([sender = std::move(sender), pipe = PipeEnd(early.take_output())]() mutable {
    pipe_reader_thread(std::move(sender), std::move(pipe), kStderrStream);
  });

  const OutputChunk first = receive(receiver);
  EXPECT_EQ(first.bytes, "early");
  EXPECT_EQ(first.stream, kStderrStream);
  ASSERT_TRUE(early_reader.ended_within(kPatience));
  // Timeout means open but silent; Closed here would mean the early reader had taken the channel
  // down with it.
  EXPECT_EQ(receiver.recv_for(50ms).status, RecvStatus::Timeout) << "the other reader still holds the channel";

  late.close_input();
  const auto rest = drain(receiver);
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].bytes, "late");
  EXPECT_EQ(rest[0].stream, kStdoutStream);
  EXPECT_TRUE(late_reader.ended_within(kPatience));
}

TEST(PipeWriterThread, WritesTheChunksInOrderAndClosesTheChildsInputWhenTheSendersAreGone) {
  ChildProcess child = cat_child();
  ASSERT_TRUE(child.started());
  auto [output_sender, output] = pipe_output_channel();
  auto input_channel = pipe_input_channel();
  // Held in an optional so that reset() can drop the sender at a chosen moment.
  auto input_sender = std::make_optional(std::move(input_channel.first));
  BodyThread writer([input = std::move(input_channel.second), output_sender = std::move(output_sender),
                     pipe = PipeEnd(child.take_input())]() mutable {
    pipe_writer_thread(std::move(input), std::move(output_sender), std::move(pipe));
  });

  const std::string big(100'000, 'x');  // more than a pipe holds: written in parts
  // The three chunks fit in the input queue of eight, so the sends return even while the writer is
  // held up by the big one, whose echo is read only afterwards.
  for (const std::string& chunk : {std::string("alpha "), big, std::string(" beta")}) {
    ASSERT_TRUE(input_sender->send(chunk));
  }
  EXPECT_EQ(child_output(child, 6), "alpha ");
  EXPECT_TRUE(child_output(child, big.size()) == big);
  EXPECT_EQ(child_output(child, 5), " beta");

  input_sender.reset();
  EXPECT_TRUE(writer.ended_within(kPatience));
  auto status = child.wait();  // cat ends only once its input is closed
  ASSERT_TRUE(status);
  EXPECT_TRUE(testing::exited_cleanly(*status));
  EXPECT_TRUE(drain(output).empty()) << "nothing to report";
}

TEST(PipeWriterThread, WritingToAnExitedChildReportsOnceOnStandardErrorAndStops) {
  ChildProcess child({"/bin/true"});
  ASSERT_TRUE(child.started());
  // The child must have exited before the writer starts. Otherwise the first write could still fit
  // into the pipe and succeed.
  auto status = child.wait();
  ASSERT_TRUE(status && testing::exited_cleanly(*status));
  auto [output_sender, output] = pipe_output_channel();
  auto [input_sender, input] = pipe_input_channel();
  BodyThread writer([input = std::move(input), output_sender = std::move(output_sender),
                     pipe = PipeEnd(child.take_input())]() mutable {
    pipe_writer_thread(std::move(input), std::move(output_sender), std::move(pipe));
  });

  ASSERT_TRUE(input_sender.send("first"));
  // drain() returns only once the writer has dropped its output sender, so a size of one proves
  // both the single report and the stop.
  const auto reports = drain(output);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].stream, kStderrStream);
  EXPECT_TRUE(reports[0].bytes.starts_with(kStdinWriteFailedPrefix)) << reports[0].bytes;
  EXPECT_EQ(reports[0].bytes, std::string(kStdinWriteFailedPrefix) + broken_pipe_text());
  ASSERT_TRUE(writer.ended_within(kPatience));
  // The writer's end took the input receiver with it, so the send is refused and not queued.
  EXPECT_FALSE(input_sender.send("second")) << "nobody takes input any more";
}

TEST(PipeChannels, ASessionQueuesSixteenOutputAndEightInputChunks) {
  auto [output_sender, output] = pipe_output_channel();
  auto [input_sender, input] = pipe_input_channel();
  // The receivers stay alive but take nothing, so try_send succeeds until the queue is full and
  // the counter then holds its capacity.
  std::size_t output_queued = 0;
  while (output_sender.try_send(OutputChunk{"x", kStdoutStream}) == common::TrySendStatus::Sent) ++output_queued;
  std::size_t input_queued = 0;
  while (input_sender.try_send("x") == common::TrySendStatus::Sent) ++input_queued;
  EXPECT_EQ(output_queued, kPipeOutputCapacity);
  EXPECT_EQ(input_queued, kPipeInputCapacity);
  // The loops compare against the constants only; these two lines pin the numbers themselves.
  EXPECT_EQ(kPipeOutputCapacity, 16u);
  EXPECT_EQ(kPipeInputCapacity, 8u);
}

// Only the write end becomes nonblocking. The read end still blocks, which the reader in the next
// test relies on to wait for more bytes.
std::pair<PipeEnd, PipeEnd> nonblocking_pipe() {
  int ends[2];
  EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  PipeEnd read_end(ends[0]);
  PipeEnd write_end(ends[1]);
  EXPECT_TRUE(make_pipe_nonblocking(write_end));
  return {std::move(read_end), std::move(write_end)};
}

TEST(WriteToPipeUntil, WritesWhatThePipeTakesByItsTimeAndTheRestOnceThereIsRoom) {
  auto [read_end, write_end] = nonblocking_pipe();
  std::string bytes(1 << 20, '\0');
  // The 26-letter pattern makes gaps visible: a lost block of 4096 bytes would shift the letters
  // by 14.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);

  // A deadline of now allows no waiting, so only what fits at once is written. The 1 MiB text is
  // more than a default pipe holds, and the result is a partial count and not an error.
  auto first = write_to_pipe_until(write_end, bytes, std::chrono::steady_clock::now());
  ASSERT_TRUE(first) << first.error();
  EXPECT_GT(*first, 0u);
  EXPECT_LT(*first, bytes.size()) << "a full pipe ends the write at its time";

  std::string received;
  BodyThread reader([&received, source = std::move(read_end), size = bytes.size()] {
    char buffer[4096];
    while (received.size() < size) {
      const ssize_t got = ::read(source.fd(), buffer, sizeof buffer);
      if (got <= 0) return;
      received.append(buffer, static_cast<std::size_t>(got));
    }
  });
  // The second write starts right after the bytes already taken; repeating or skipping any would
  // break the final comparison.
  const std::string_view rest = std::string_view(bytes).substr(*first);
  auto second = write_to_pipe_until(write_end, rest, std::chrono::steady_clock::now() + kPatience);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, rest.size());
  // The reader fills received from its own thread, so its end must be seen before the text is
  // compared.
  ASSERT_TRUE(reader.ended_within(kPatience));
  EXPECT_EQ(received, bytes);
}

TEST(WriteToPipeUntil, ABrokenPipeIsAnErrorOnAThreadThatLeavesTheSignalOpen) {
  auto [read_end, write_end] = nonblocking_pipe();
  // With no read end left, a write fails with EPIPE and raises SIGPIPE, whose default action would
  // end the whole test process.
  read_end.reset();
  sigset_t before;
  // With a null new set the call changes nothing and only reads the mask.
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &before), 0);
  ASSERT_EQ(sigismember(&before, SIGPIPE), 0) << "the test thread takes the signal";

  auto written = write_to_pipe_until(write_end, "lost", std::chrono::steady_clock::now() + kPatience);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), broken_pipe_text());
  sigset_t after;
  sigset_t pending;
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &after), 0);
  ASSERT_EQ(sigpending(&pending), 0);
  EXPECT_EQ(sigismember(&after, SIGPIPE), 0) << "the thread's mask is as it was";
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0) << "no broken-pipe signal is left waiting";
}

}  // namespace
}  // namespace tarvo::platform

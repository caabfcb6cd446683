/*
 * Drives the frame functions, the result loop and the socket setup over real socket pairs, forked
 * processes and temporary folders, and compares exact bytes, error texts and folder contents.
 * Frames that the writer would refuse or never cut short are built by hand from a length and a
 * piece of a body. Where a call blocks until the other side acts, that side runs on its own thread
 * or in a child process. Closing the writing end is what gives a reader its end of stream.
 */
#include "shell-runtime/runner_io/runner_frames.hpp"
#include "shell-runtime/runner_io/runner_pipes.hpp"
#include "shell-runtime/runner_io/runner_result.hpp"

#include "platform/unix_socket.hpp"
#include "shell-runtime/records/runner_message_codec.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/wait.h>
#include <csignal>
#include <fstream>
#include <unistd.h>

#include <set>
#include <thread>

namespace tarvo::shell_runtime {
namespace {

using platform::OwnedFd;

std::pair<OwnedFd, OwnedFd> socket_pair() {
  int ends[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  return {OwnedFd(ends[0]), OwnedFd(ends[1])};
}

std::string read_all(int fd) {
  std::string out;
  char buffer[65536];
  while (true) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) return out;
    out.append(buffer, static_cast<std::size_t>(got));
  }
}

// Expects a single write to take everything, so it suits small inputs. The fatal assertion needs a
// void function and ends only this helper, not the test that called it.
void write_raw(int fd, const std::string& bytes) {
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
}

// Lowest byte first: 45 becomes 2d 00 00 00. Any length can be announced, whether or not a body of
// that size follows.
std::string header(std::uint32_t length) {
  return std::string{char(length & 0xff), char((length >> 8) & 0xff), char((length >> 16) & 0xff),
                     char((length >> 24) & 0xff)};
}

TEST(RunnerFrames, TerminateIsItsLengthAndFortyFiveBytes) {
  auto [a, b] = socket_pair();
  ASSERT_TRUE(serialize_framed_message(a.fd(), framed(Terminate{})));
  // Without this close read_all would wait for more bytes and not return.
  a.reset();
  // The explicit size 4 keeps the zero bytes, which would otherwise end the literal after its
  // first character.
  EXPECT_EQ(read_all(b.fd()), std::string("\x2d\x00\x00\x00", 4) + R"({"version":6,"type":"terminate","payload":{}})");
}

TEST(RunnerFrames, TheLimitIsEightMebibytes) {
  auto [a, b] = socket_pair();
  const std::string largest(kMaxRunnerFrameBytes, 'x');
  // 8 MiB is far more than a socket usually buffers, so the write blocks until the main thread
  // reads; on one thread the two would wait for each other.
  std::thread writer([&, fd = a.fd()] { EXPECT_TRUE(write_runner_frame(fd, largest)); });
  auto read = read_runner_frame(b.fd());
  writer.join();
  ASSERT_TRUE(read && *read);
  EXPECT_EQ(**read, largest);
  // The refusal comes before any byte is written, so the stream still stands at a frame boundary
  // for the raw lengths that follow.
  EXPECT_EQ(write_runner_frame(a.fd(), std::string(kMaxRunnerFrameBytes + 1, 'x')).error(), "frame too large: 8388609");
  // One length for each of the two readers below, since each takes its four bytes before it
  // refuses.
  write_raw(a.fd(), header(kMaxRunnerFrameBytes + 1) + header(kMaxRunnerFrameBytes + 1));
  // The deadline has passed by the time of the read, yet the length is already there and its error
  // wins over the timeout.
  EXPECT_EQ(read_runner_frame_until(b.fd(), std::chrono::steady_clock::now()).error(), "frame too large: 8388609");
  EXPECT_EQ(read_runner_frame(b.fd()).error(), "frame too large: 8388609");
}

TEST(RunnerFrames, EndsOfTheStream) {
  struct Case {
    std::string bytes;
    bool clean_end;
    std::string error;
  };
  // Two bytes stop inside the length and count as a clean end; 19 of 45 promised bytes stop inside
  // the body and are an error. The last two rows are whole frames that fail later, while their
  // body is parsed: an empty one is no JSON value, and "{}" is JSON without the fields of a
  // message.
  const Case cases[] = {
      {"", true, ""},
      {std::string("\x2d\x00", 2), true, ""},
      {header(45) + R"({"version":6,"type")", false, "failed to fill whole buffer"},
      {header(0), false, "EOF while parsing a value at line 1 column 0"},
      {header(2) + "{}", false, "missing field `version`"},
  };
  for (const auto& c : cases) {
    auto [a, b] = socket_pair();
    write_raw(a.fd(), c.bytes);
    a.reset();
    auto read = parse_framed_message(b.fd());
    if (c.clean_end) {
      // A clean end is a success that holds no message, so both layers have to be looked at.
      ASSERT_TRUE(read) << read.error();
      EXPECT_FALSE(*read);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), c.error);
    }
  }
}

TEST(RunnerFrames, ADescriptorSentWithAFrameArrivesWithItAndNothingOfTheNextFrameIsTaken) {
  auto [writer, reader] = socket_pair();
  auto [carried, kept] = socket_pair();
  ASSERT_TRUE(serialize_framed_message_with(writer.fd(), framed(Terminate{}), carried.fd()));
  // Both frames lie in the socket before the first is read, so a reader that took more than its
  // own frame would lose the start of this one.
  ASSERT_TRUE(serialize_framed_message(writer.fd(), framed(CloseStdin{})));
  // Starts out open on something unrelated, to show that the call replaces what it is given.
  OwnedFd attached(::dup(STDIN_FILENO));
  auto first = parse_framed_message_with(reader.fd(), attached);
  ASSERT_TRUE(first && *first) << (first ? "" : first.error());
  EXPECT_TRUE(std::holds_alternative<Terminate>((*first)->message));
  ASSERT_TRUE(attached.is_open());
  // The very socket: what is written on the one received reaches its peer.
  ASSERT_EQ(::write(attached.fd(), "k", 1), 1);
  char byte = 0;
  ASSERT_EQ(::read(kept.fd(), &byte, 1), 1);
  EXPECT_EQ(byte, 'k');
  // A frame with nothing attached leaves nothing (and closes what was there).
  auto second = parse_framed_message_with(reader.fd(), attached);
  ASSERT_TRUE(second && *second);
  EXPECT_TRUE(std::holds_alternative<CloseStdin>((*second)->message));
  EXPECT_FALSE(attached.is_open());
  writer.reset();
  // With the writer closed between frames, the variant that takes descriptors reports a clean end
  // too.
  auto end = parse_framed_message_with(reader.fd(), attached);
  ASSERT_TRUE(end);
  EXPECT_FALSE(end->has_value());
}

TEST(RunnerFrames, AFrameIsReadAsItArrivesUntilTheDeadline) {
  // A deadline that has already passed lets the reader take only what is there, so the checks with
  // it need no waiting.
  const auto past = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  const auto later = [] { return std::chrono::steady_clock::now() + std::chrono::seconds(20); };
  {
    auto [a, b] = socket_pair();
    // Nothing has been sent yet: the timeout comes at once.
    EXPECT_EQ(read_runner_frame_until(b.fd(), past).error(), kFrameWaitTimedOut);
    ASSERT_TRUE(serialize_framed_message(a.fd(), framed(SpawnReady{7})));
    // The same passed deadline now succeeds, because the frame is there whole.
    auto body = read_runner_frame_until(b.fd(), past);
    ASSERT_TRUE(body) << body.error();
    auto read = deserialize_framed_message(*body);
    ASSERT_TRUE(read);
    EXPECT_EQ(std::get<SpawnReady>(read->message).process_id, 7u);
  }
  {
    auto [a, b] = socket_pair();
    // Ten bytes are promised and one arrives before the close.
    write_raw(a.fd(), header(10) + "{");
    a.reset();
    EXPECT_EQ(read_runner_frame_until(b.fd(), later()).error(), "Broken pipe");
  }
  {
    // Closed before any byte of a frame: a clean end to the reader that
    // tells ends apart, inside the frame a broken pipe to both.
    auto [a, b] = socket_pair();
    a.reset();
    const auto ended = read_runner_frame_or_end_until(b.fd(), later());
    ASSERT_TRUE(ended) << ended.error();
    EXPECT_FALSE(*ended);
    auto [c, d] = socket_pair();
    // Two of the four length bytes are already part of a frame, so this end is not a clean one,
    // unlike in read_runner_frame.
    write_raw(c.fd(), header(10).substr(0, 2));
    c.reset();
    EXPECT_EQ(read_runner_frame_or_end_until(d.fd(), later()).error(), "Broken pipe");
  }
  {
    auto [a, b] = socket_pair();
    const std::string body = *serialize_framed_body(framed(ExitPayload{0, false}));
    // The length and the first five bytes come first and the rest from another thread, so the
    // reader may have to put the body together from several reads.
    write_raw(a.fd(), header(static_cast<std::uint32_t>(body.size())) + body.substr(0, 5));
    std::thread rest([&, fd = a.fd()] { write_raw(fd, body.substr(5)); });
    EXPECT_EQ(read_runner_frame_until(b.fd(), later()), body);
    rest.join();
  }
  {
    // Far more than the socket's buffer holds at once.
    auto [a, b] = socket_pair();
    // The 4 MiB of data stay below the 8 MiB frame limit even with the JSON around them.
    const std::string large = *serialize_framed_body(framed(OutputPayload{std::string(4u << 20, 'A'), OutputStream::kStdout}));
    std::thread writer([&, fd = a.fd()] { ASSERT_TRUE(write_runner_frame(fd, large)); });
    EXPECT_EQ(read_runner_frame_until(b.fd(), later()), large);
    writer.join();
  }
}

// What one run of the result loop left behind: the text of each channel, the exit code and the
// attributes of the last count.
struct ResultRun {
  std::string output;
  std::string error;
  std::int32_t exit_code = 0;
  MetricAttributes counted;
};

// The result loop over `frames`, then the end of the socket.
ResultRun run_result(const std::vector<std::string>& frames, bool with_error_channel) {
  auto [a, b] = socket_pair();
  // Everything is written before the loop starts reading, so the frames of one case together have
  // to fit in the socket's buffer.
  for (const auto& frame : frames) write_raw(a.fd(), frame);
  a.reset();
  auto [out_tx, out_rx] = common::bounded_channel<OutputChunk>(256);
  auto [err_tx, err_rx] = common::bounded_channel<OutputChunk>(256);
  auto [exit_tx, exit_rx] = common::bounded_channel<std::int32_t>(1);
  ResultRun run;
  RunnerResultJob job{
      std::move(out_tx),
      std::move(b),
      std::nullopt,
      std::move(exit_tx),
      false,
      [&](std::string_view name, const MetricAttributes& attributes) -> tl::expected<void, std::string> {
        EXPECT_EQ(name, kRunnerResultMetric);
        // Runs on the loop's thread and writes into `run` by reference; the join below comes
        // before `run` is read by the caller.
        run.counted = attributes;
        return {};
      }};
  if (with_error_channel) job.error = std::move(err_tx);
  // The drains below end when the loop gives up its senders. Output is drained first, while error
  // chunks wait in their own channel, whose 256 places are far more than a case fills.
  std::thread loop(await_runner_result, std::move(job));
  while (auto chunk = out_rx.recv()) run.output.append(chunk->begin(), chunk->end());
  // Without an error channel in the job, err_tx still lives in this function, and a receive on
  // err_rx would wait for ever.
  if (with_error_channel) {
    while (auto chunk = err_rx.recv()) run.error.append(chunk->begin(), chunk->end());
  }
  run.exit_code = *exit_rx.recv();
  loop.join();
  return run;
}

// A whole valid frame as bytes, so that a case can mix it with broken ones.
std::string frame_of(RunnerMessage message) {
  const std::string body = *serialize_framed_body(framed(std::move(message)));
  return header(static_cast<std::uint32_t>(body.size())) + body;
}

TEST(RunnerResult, OutcomesAndWhereTheTextsGo) {
  struct Case {
    std::vector<std::string> frames;
    // Whether the job gets a separate error channel; without one, error text and the runner's own
    // messages are expected in `output`.
    bool error_channel;
    std::string output;
    std::string error;
    std::int32_t exit_code;
    std::string outcome;
  };
  // Rows worth knowing: exit code 0 with the time limit hit is "timeout", not "success". Data that
  // is not base64, and messages the loop has no use for, are passed over and the next chunk still
  // arrives. A stream that ends inside a length reads like one that just ended. 9000000 is over
  // the limit of 8388608, so the length alone is enough to fail. Output after an exit frame is not
  // delivered, since the loop has stopped reading.
  const Case cases[] = {
      {{frame_of(OutputPayload{"aGk=", OutputStream::kStdout}), frame_of(ExitPayload{0, false})},
       true,
       "hi",
       "",
       0,
       "success"},
      {{frame_of(ExitPayload{0, true})}, true, "", "", 0, "timeout"},
      {{frame_of(ExitPayload{-3, false})}, true, "", "", -3, "nonzero_exit"},
      {{frame_of(OutputPayload{"ZXJy", OutputStream::kStderr}), frame_of(ExitPayload{0, false})},
       false,
       "err",
       "",
       0,
       "success"},
      {{frame_of(OutputPayload{"ZXJy", OutputStream::kStderr}), frame_of(ExitPayload{0, false})},
       true,
       "",
       "err",
       0,
       "success"},
      {{frame_of(OutputPayload{"!!!", OutputStream::kStdout}), frame_of(SpawnReady{1}), frame_of(ResizePayload{1, 2}),
        frame_of(OutputPayload{"b2s=", OutputStream::kStdout}), frame_of(ExitPayload{0, false})},
       true,
       "ok",
       "",
       0,
       "success"},
      {{}, true, "", "runner error: runner pipe closed before exit\n", -1, "transport_error"},
      {{std::string("\x01\x00", 2)},
       false,
       "runner error: runner pipe closed before exit\n",
       "",
       -1,
       "transport_error"},
      {{frame_of(ErrorPayload{"M", ErrorStage::kSpawnChild, std::nullopt})},
       true,
       "",
       "runner error: M\n",
       -1,
       "transport_error"},
      {{header(9000000)},
       true,
       "",
       "runner error: runner read failed: frame too large: 9000000\n",
       -1,
       "transport_error"},
      {{frame_of(ExitPayload{4, false}), frame_of(OutputPayload{"aGk=", OutputStream::kStdout})},
       true,
       "",
       "",
       4,
       "nonzero_exit"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const ResultRun run = run_result(c.frames, c.error_channel);
    EXPECT_EQ(run.output, c.output) << i;
    EXPECT_EQ(run.error, c.error) << i;
    EXPECT_EQ(run.exit_code, c.exit_code) << i;
    // The job was built with registered_runtime false, hence "legacy" in each row.
    EXPECT_EQ(run.counted, (MetricAttributes{{"runtime", "legacy"}, {"phase", "command"}, {"outcome", c.outcome}}))
        << i;
  }
}

TEST(RunnerPipes, AnotherProcessConnectingFirstIsRefusedAndTheRunnersOwnIsAccepted) {
  // The account running the test stands in for the sandbox account, so it may connect to its own
  // sockets.
  auto sockets = create_runner_sockets(::getuid());
  ASSERT_TRUE(sockets) << sockets.error();
  // Short whatever the Parvi home: a socket path holds at most 107 bytes.
  EXPECT_EQ(sockets->folder.parent_path(), "/tmp");
  EXPECT_LE(sockets->reply_path.native().size(), 107u);
  EXPECT_EQ(sockets->request_path.filename().string().rfind("parvi-runner-", 0), 0u);
  EXPECT_TRUE(sockets->request_path.string().ends_with("-in"));
  EXPECT_TRUE(sockets->reply_path.string().ends_with("-out"));
  // Another process connects first, then the runner (this one): the other
  // is refused (its connection closed) and the runner's is the one kept.
  int connected[2];
  // Tells this process when the other one has connected, which fixes who is first in the
  // listener's queue.
  ASSERT_EQ(::pipe(connected), 0);
  const pid_t intruder = ::fork();
  ASSERT_GE(intruder, 0);
  if (intruder == 0) {
    // Succeeds before anyone accepts, because the listener queues the connection.
    auto socket = platform::connect_unix_socket(sockets->request_path);
    if (!socket || !*socket) ::_exit(2);
    (void)!::write(connected[1], "c", 1);
    char byte = 0;
    // Closed by the listener: the read ends.
    ::_exit(::read((**socket).fd(), &byte, 1) == 0 ? 0 : 3);
  }
  char byte = 0;
  // Returns only after the child has connected; a child that failed to connect writes nothing and
  // shows up in its exit status.
  ASSERT_EQ(::read(connected[0], &byte, 1), 1);
  ::close(connected[0]);
  ::close(connected[1]);
  // Has to run beside connect_runner_pipe: the child ends only when the accept loop refuses it,
  // and that loop runs only while the main thread is in the call.
  std::thread runner_side([&] {
    // Connects only once the other has been refused.
    int status = 0;
    ::waitpid(intruder, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    auto connected_own = platform::connect_unix_socket(sockets->request_path);
    // The connection is closed as the lambda returns, but it is already queued and can still be
    // accepted.
    EXPECT_TRUE(connected_own && *connected_own);
  });
  auto accepted = connect_runner_pipe(sockets->request_listener, ::getpid(), "pipe-in");
  runner_side.join();
  EXPECT_TRUE(accepted) << (accepted ? "" : accepted.error());
  // The listener is closed by the call itself, so no second connection can be accepted on it.
  EXPECT_FALSE(sockets->request_listener.is_open());
  // A pid other than this process's. Nobody connects to the reply socket either, so the short
  // limit runs out.
  const pid_t runner = ::getpid() + 100000;
  auto nobody = connect_runner_pipe(sockets->reply_listener, runner, "pipe-out", std::chrono::milliseconds(50));
  EXPECT_EQ(nobody.error(), "timed out after 50ms connecting runner pipe-out");
  remove_runner_sockets(*sockets);
  // The folder can only be removed when empty, so its absence shows that both sockets went as
  // well.
  EXPECT_FALSE(std::filesystem::exists(sockets->folder));
}

// A folder whose maker ended without removing it (killed during the
// handshake, say) goes with the next folder made beside it; what is still
// held, or is not a runner's socket folder, stays.
TEST(RunnerPipes, FoldersLeftBehindGoWhenTheNextIsMade) {
  // A base of its own keeps the sweep, and the comparison of whole listings, away from the runner
  // folders in /tmp.
  const tarvo::testing::TempDir base;
  namespace fs = std::filesystem;
  const uid_t me = ::getuid();

  // Made by a process killed before it could remove it.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t maker = ::fork();
  ASSERT_GE(maker, 0);
  if (maker == 0) {
    ::close(ready[0]);
    // The child holds the folder's lock from here until it is killed; pausing keeps it from
    // reaching any cleanup.
    auto made = create_runner_sockets(me, base.path());
    const char sign = made ? '1' : '0';
    (void)!::write(ready[1], &sign, 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char sign = 0;
  // Waits until the sockets exist, since a kill before that could leave an empty folder, which the
  // sweep keeps.
  ASSERT_EQ(::read(ready[0], &sign, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(sign, '1');
  ::kill(maker, SIGKILL);
  // Once the child has been waited for, its descriptors are closed and the lock on its folder is
  // gone.
  ASSERT_EQ(::waitpid(maker, nullptr, 0), maker);

  const auto entries = [&] {
    std::set<fs::path> found;
    for (const auto& entry : fs::directory_iterator(base.path())) found.insert(entry.path());
    return found;
  };
  const std::set<fs::path> killed = entries();
  ASSERT_EQ(killed.size(), 1u);
  // The added "." resolves only in a folder, so this also shows that the entry is one.
  EXPECT_TRUE(fs::exists(*killed.begin() / "."));

  // Let go of by a maker in this process without removing it.
  auto dropped = create_runner_sockets(me, base.path());
  ASSERT_TRUE(dropped) << dropped.error();
  // Comparing the whole listing checks two things at once: the old folder is gone and nothing but
  // the new one was made.
  EXPECT_EQ(entries(), std::set<fs::path>{dropped->folder}) << "the killed maker's folder stayed";
  // Closes the descriptor that carries the lock, and leaves the folder and its sockets on disk as
  // if the maker had ended.
  dropped->folder_hold.reset();
  // Still held by its maker.
  auto held = create_runner_sockets(me, base.path());
  ASSERT_TRUE(held) << held.error();
  EXPECT_EQ(entries(), std::set<fs::path>{held->folder}) << "the folder let go of stayed";

  // Named like one, but not a runner's sockets: a file among them, an empty
  // folder, a link to a folder of sockets, a plain file, and another naming.
  const fs::path with_file = base.path() / "parvi-runner-aaaaaa";
  fs::create_directory(with_file);
  std::ofstream(with_file / "parvi-runner-1-in") << "not a socket";
  // Kept because a maker may have created its folder and not locked it yet.
  const fs::path empty = base.path() / "parvi-runner-bbbbbb";
  fs::create_directory(empty);
  const fs::path target = base.path() / "elsewhere";
  fs::create_directory(target);
  auto socket_in_target = platform::listen_unix_socket(target / "parvi-runner-2-in", 0600);
  ASSERT_TRUE(socket_in_target) << socket_in_target.error();
  // Closing the listener leaves the socket's file in place, which the checks at the end rely on.
  socket_in_target->reset();
  // Its target holds nothing but a runner's socket and would qualify; the link stays because its
  // own type is looked at, not the target's.
  const fs::path link = base.path() / "parvi-runner-cccccc";
  fs::create_directory_symlink(target, link);
  const fs::path file = base.path() / "parvi-runner-dddddd";
  std::ofstream(file) << "a file";
  // Holds a proper socket, so only the name keeps it: 12 characters instead of 19, and without the
  // full prefix.
  const fs::path other_naming = base.path() / "parvi-eeeeee";
  fs::create_directory(other_naming);
  auto socket_in_other = platform::listen_unix_socket(other_naming / "parvi-runner-3-in", 0600);
  ASSERT_TRUE(socket_in_other) << socket_in_other.error();
  socket_in_other->reset();
  // Seven entries: the held folder, the five made above to look alike or be named otherwise, and
  // the link's target.
  const std::set<fs::path> before = entries();

  auto next = create_runner_sockets(me, base.path());
  ASSERT_TRUE(next) << next.error();
  std::set<fs::path> expected = before;
  expected.insert(next->folder);
  // All seven are still there, and the new folder is the eighth.
  EXPECT_EQ(entries(), expected);
  // The lock belongs to the open folder and not to the process, so the sweep is turned away even
  // though the same process holds it.
  EXPECT_TRUE(fs::exists(held->request_path));
  EXPECT_TRUE(fs::exists(held->reply_path));
  EXPECT_TRUE(fs::exists(target / "parvi-runner-2-in"));
  EXPECT_TRUE(fs::exists(other_naming / "parvi-runner-3-in"));

  // The folder dropped earlier needs no removal here: making `held` already swept it away.
  remove_runner_sockets(*held);
  remove_runner_sockets(*next);
}

TEST(RunnerPipes, PipeIdsAreFreshHex) {
  const std::string a = runner_pipe_id();
  const std::string b = runner_pipe_id();
  EXPECT_NE(a, b);
  for (const auto& id : {a, b}) {
    // 128 bits are 32 hexadecimal digits at most; an id whose highest four bits are zero is
    // shorter, as leading zeros are left out.
    EXPECT_LE(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    // Only the value zero would start with '0', a chance of one in 2^128.
    EXPECT_NE(id.front(), '0');
  }
}

}  // namespace
}  // namespace tarvo::shell_runtime

// The kernel transport over real pipes: frame lines and their limits, the
// error stream's flags across split reads, the bounded frame writer, and
// the failure text of a real child.

#include "cua/client/kernel/runtime_streams.hpp"
#include "common/json/json_writer.hpp"
#include "common/os_error.hpp"
#include "platform/fd_io.hpp"
#include "tests/support/wait.hpp"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <thread>

namespace tarvo::cua_client {
namespace {

using nlohmann::json;

// Returns the reading end first. Close-on-exec keeps a shell spawned by another test from
// inheriting a writing end, which would hold the pipe open and hide the end of the stream from its
// reader.
std::pair<platform::PipeEnd, platform::PipeEnd> make_pipe() {
  int ends[2];
  EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  return {platform::PipeEnd(ends[0]), platform::PipeEnd(ends[1])};
}

// Everything the output reader delivers for `bytes` written and closed.
std::vector<CuaRuntimeItem> frames_of(const std::string& bytes) {
  auto [read_end, write_end] = make_pipe();
  CuaRuntimeFrames frames(std::move(read_end));
  // The reader stops at a failed frame and closes its end, maybe before
  // everything is written: the writer then gets EPIPE, not the signal.
  std::thread writer([&bytes, sink = std::move(write_end)] {
    // A SIGPIPE raised by a write goes to the writing thread, so blocking it here is enough. It
    // stays pending and vanishes with the thread, while by default it would end the whole test
    // process.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    (void)platform::write_all(sink.fd(), bytes.data(), bytes.size());
  });
  std::vector<CuaRuntimeItem> items;
  // Failed frames arrive as values too, so the loop collects them and ends at the closed status.
  // The maximal deadline means that it never times out.
  for (;;) {
    auto item = frames.recv_until(std::chrono::steady_clock::time_point::max());
    if (item.status != common::RecvStatus::Value) break;
    items.push_back(std::move(*item.value));
  }
  // The thread refers to bytes, so it must finish before this function returns.
  writer.join();
  return items;
}

// The error stream's bit of each named kind, in the kinds' order.
std::uint16_t flags_of(std::initializer_list<std::string_view> kinds) {
  // A kind's position in the list is its bit: the kind at index 2 adds 1 << 2 = 4.
  std::uint16_t flags = 0;
  for (const auto kind : kinds) {
    const auto at = std::find(kCuaStderrKinds.begin(), kCuaStderrKinds.end(), kind);
    EXPECT_NE(at, kCuaStderrKinds.end()) << kind;
    flags |= static_cast<std::uint16_t>(1u << (at - kCuaStderrKinds.begin()));
  }
  return flags;
}

// The size counts both quotes and the line feed. A size of 10 gives 7 letters, 2 quotes and the
// line feed.
std::string json_string_line(std::size_t line_size) { return "\"" + std::string(line_size - 3, 's') + "\"\n"; }

TEST(CuaRuntimeStreams, OutputLinesBecomeFrames) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> items;  // "json:<compact>" or the error text
  };
  // Well-formed JSON, but nested 200 levels deep, which the reader refuses as invalid instead of
  // following it down.
  const std::string nested = std::string(200, '[') + std::string(200, ']') + "\n";
  // Two kinds of failure are told apart. A line that cannot be parsed costs that line alone, and
  // reading goes on with the next. A line that is too long, or that ends without a line feed, is
  // the last item, and no closing message follows it. Lone surrogate halves become U+FFFD while a
  // proper pair becomes one character.
  const std::vector<Case> cases = {
      {"a line at the limit", json_string_line(kCuaRuntimeFrameLimit), {"json:string", "CUA runtime closed"}},
      {"a line over the limit", json_string_line(kCuaRuntimeFrameLimit + 1), {"CUA runtime frame limit exceeded"}},
      {"a partial last line", "{\"a\":1}\n{\"b\":2}", {"json:{\"a\":1}", "CUA runtime frame limit exceeded"}},
      {"bad JSON then a good frame", "nope\n{\"ok\":1}\n", {"Invalid CUA runtime frame", "json:{\"ok\":1}", "CUA runtime closed"}},
      {"a bare line feed", "\n", {"Invalid CUA runtime frame", "CUA runtime closed"}},
      {"nesting without end", nested + "[1]\n", {"Invalid CUA runtime frame", "json:[1]", "CUA runtime closed"}},
      {"halves of surrogate pairs", R"(["\ud83d|\ude00|\ud83d\u0041|\ud83d\ude00|\ud83d"])" "\n",
       {"json:[\"\xEF\xBF\xBD|\xEF\xBF\xBD|\xEF\xBF\xBD" "A|\xF0\x9F\x98\x80|\xEF\xBF\xBD\"]", "CUA runtime closed"}},
      {"a line separator inside a string", "[\"a\xe2\x80\xa8" "b\"]\n", {"json:[\"a\xe2\x80\xa8" "b\"]", "CUA runtime closed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> seen;
    for (const auto& item : frames_of(c.bytes)) {
      if (!item) {
        seen.push_back(item.error());
      } else {
        // The frame at the limit is one huge string, so strings are reduced to their type.
        seen.push_back(item->is_string() ? "json:string" : "json:" + item->dump());
      }
    }
    EXPECT_EQ(seen, c.items);
  }
}

TEST(CuaRuntimeStreams, TheErrorStreamKeepsOnlyCountsAndFlags) {
  const std::string exit_line = "TARVO_CUA_RUNTIME_EXIT:unawaited-operations\n";
  // Cuts the 44-byte line at each inner position, 1 to 43, so the marker is found wherever a read
  // happens to end.
  for (std::size_t split = 1; split < exit_line.size(); ++split) {
    SCOPED_TRACE(split);
    auto [read_end, write_end] = make_pipe();
    auto diagnostics = std::make_shared<common::PoisonMutex<CuaRuntimeDiagnostics>>();
    // The detached reader shares ownership of the diagnostics, so they stay valid even if the test
    // returns first.
    std::thread(cua_runtime_stderr_reader, diagnostics, std::move(read_end)).detach();
    const auto count = [&] { return (**diagnostics->lock()).stderr_bytes; };
    ASSERT_TRUE(platform::write_all(write_end.fd(), exit_line.data(), split));
    // Waiting for the first part to be counted forces two separate reads; otherwise both writes
    // could be picked up together and the split would go untested.
    ASSERT_TRUE(tarvo::testing::wait_until([&] { return count() == split; }));
    ASSERT_TRUE(platform::write_all(write_end.fd(), exit_line.data() + split, exit_line.size() - split));
    // Closing the last writing end gives the reader its end of file, and it then sets closed. The
    // flags are compared after that, when they can no longer change.
    write_end.reset();
    ASSERT_TRUE(tarvo::testing::wait_until([&] { return (**diagnostics->lock()).closed; }));
    EXPECT_EQ((**diagnostics->lock()).stderr_flags, flags_of({"unawaited_operations"}));
    EXPECT_EQ(count(), exit_line.size());
  }

  auto [read_end, write_end] = make_pipe();
  auto diagnostics = std::make_shared<common::PoisonMutex<CuaRuntimeDiagnostics>>();
  std::thread(cua_runtime_stderr_reader, diagnostics, std::move(read_end)).detach();
  // One line can set several flags: this one matches three kinds.
  const std::string engine = "FATAL ERROR: Reached heap limit Allocation failed - JavaScript heap out of memory\n";
  ASSERT_TRUE(platform::write_all(write_end.fd(), engine.data(), engine.size()));
  write_end.reset();
  ASSERT_TRUE(tarvo::testing::wait_until([&] { return (**diagnostics->lock()).closed; }));
  EXPECT_EQ((**diagnostics->lock()).stderr_flags,
            flags_of({"heap_oom", "allocation_failed", "v8_fatal"}));
}

TEST(CuaRuntimeStreams, FramesAreWrittenWithinTheirLimits) {
  auto [read_end, write_end] = make_pipe();
  std::atomic<std::size_t> received{0};
  // Empties the pipe all the while, so that a full pipe does not hold up the writer.
  std::thread drain([&received, source = std::move(read_end)] {
    char buffer[65536];
    ssize_t got;
    while ((got = ::read(source.fd(), buffer, sizeof buffer)) > 0) received += static_cast<std::size_t>(got);
  });
  CuaRuntimeInputWriter writer(std::move(write_end));
  const std::atomic<bool> clear{false};
  const auto later = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  // The two quotes bring the text to exactly the limit, and the line feed adds one more byte,
  // hence limit + 1 received. The writer's limit leaves out the line feed, whereas the reader's
  // includes it.
  const json at_limit = std::string(kCuaRuntimeFrameLimit - 2, 'w');
  ASSERT_TRUE(write_cua_runtime_frame(writer, at_limit, clear, later));
  EXPECT_TRUE(tarvo::testing::wait_until([&] { return received == kCuaRuntimeFrameLimit + 1; }));
  // One letter more makes the text limit + 1 bytes, which is refused.
  const json over = std::string(kCuaRuntimeFrameLimit - 1, 'w');
  EXPECT_EQ(write_cua_runtime_frame(writer, over, clear, later).error(), kHostFrameLimit);
  const std::atomic<bool> set{true};
  // The flag is already set, and in the next call the deadline has already come. Both are refused
  // before a first byte goes out, as the unchanged count shows.
  EXPECT_EQ(write_cua_runtime_frame(writer, json::object(), set, later).error(), kCancelledDuringWrite);
  EXPECT_EQ(write_cua_runtime_frame(writer, json::object(), clear, std::chrono::steady_clock::now()).error(),
            kTimedOutDuringWrite);
  EXPECT_EQ(received.load(), kCuaRuntimeFrameLimit + 1);
  { CuaRuntimeInputWriter gone = std::move(writer); }
  // The block above moved the writer into a scope that ended, which closed the pipe. Without that
  // the drain would wait in read and this join would never return.
  drain.join();
}

TEST(CuaRuntimeStreams, AFrameSplitAcrossReadsIsTakenWholeOnTheCallersThread) {
  auto [read_end, write_end] = make_pipe();
  CuaRuntimeFrames frames(std::move(read_end));
  const auto later = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  // Larger than the pipe, so that it arrives in several reads.
  const json reply = {{"type", "reply"}, {"id", 7}, {"result", std::string(300'000, 'r')}};
  const std::string line = common::write_json(reply) + "\n";
  // Ten bytes fit into the pipe, so this write cannot block although nobody is reading yet.
  ASSERT_TRUE(platform::write_all(write_end.fd(), line.data(), 10));
  // The timeout must not lose the bytes already read, since the frame is later expected whole.
  EXPECT_EQ(frames.recv_until(std::chrono::steady_clock::now()).status, common::RecvStatus::Timeout)
      << "the start of a frame is not a frame";

  // Needs its own thread, because the rest does not fit into the pipe until the test reads. The
  // second frame follows in the same write, so its bytes may be read along with the end of the
  // first and must be kept for the next call.
  std::thread rest([&line, sink = std::move(write_end)] {
    const std::string tail = line.substr(10) + "{\"a\":1}\n";
    (void)platform::write_all(sink.fd(), tail.data(), tail.size());
  });
  auto whole = frames.recv_until(later);
  ASSERT_EQ(whole.status, common::RecvStatus::Value);
  ASSERT_TRUE(*whole.value) << whole.value->error();
  EXPECT_EQ(**whole.value, reply);
  auto next = frames.recv_until(later);
  ASSERT_EQ(next.status, common::RecvStatus::Value);
  ASSERT_TRUE(*next.value);
  EXPECT_EQ(**next.value, (json{{"a", 1}}));
  rest.join();
  // The end is delivered in two steps: first as a value holding the closing error, then as the
  // closed status from there on.
  auto end = frames.recv_until(later);
  ASSERT_EQ(end.status, common::RecvStatus::Value);
  EXPECT_EQ(*end.value, tl::unexpected(std::string(kRuntimeClosed)));
  EXPECT_EQ(frames.recv_until(later).status, common::RecvStatus::Closed);
}

TEST(CuaRuntimeStreams, AWriteInFlightGoesOnWithTheSameBytesAndABrokenPipeIsAnError) {
  auto [read_end, write_end] = make_pipe();
  CuaRuntimeInputWriter writer(std::move(write_end));
  // 1 << 20 is 1,048,576 bytes, more than the pipe takes while nobody reads.
  std::string frame(1 << 20, 'f');
  frame.back() = '\n';
  // Without a deadline the call writes what fits and returns. An empty result means unfinished,
  // and the caller has to come back with the same frame.
  auto started = writer.write(frame);
  ASSERT_TRUE(started) << started.error();
  EXPECT_FALSE(*started) << "a frame larger than the pipe is still in flight";

  std::string received;
  std::thread drain([&received, source = std::move(read_end), size = frame.size()]() mutable {
    char buffer[65536];
    // Stops at the expected size, not at the end of the stream: the writer stays open for the last
    // check, so waiting for the end would block the join.
    while (received.size() < size) {
      const ssize_t got = ::read(source.fd(), buffer, sizeof buffer);
      if (got <= 0) break;
      received.append(buffer, static_cast<std::size_t>(got));
    }
  });
  // Passing the same frame again continues where the first call stopped. Starting over would send
  // the beginning twice and spoil the comparison below.
  auto finished = writer.write(frame, std::chrono::steady_clock::now() + std::chrono::minutes(2));
  // Once the thread has ended, its reading end is closed, which the broken-pipe check depends on.
  drain.join();
  ASSERT_TRUE(finished) << finished.error();
  EXPECT_EQ(*finished, frame.size());
  EXPECT_EQ(received, frame) << "every byte once, in order";

  // The reading end is gone with the drain; the process lives on.
  const std::atomic<bool> clear{false};
  auto broken = write_cua_runtime_frame(writer, json::object(), clear,
                                        std::chrono::steady_clock::now() + std::chrono::minutes(2));
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "Write CUA runtime: " + common::os_error_text(EPIPE));
}

// Starts a shell script as the runtime's child, with a detached thread reading its error stream
// into the diagnostics.
CuaRuntimeProcess shell(const std::string& script, SharedRuntimeDiagnostics diagnostics) {
  auto child = platform::spawn_piped_child(
      {.program = "/bin/sh", .arguments = {"-c", script}, .environment = {}, .working_directory = std::nullopt, .pipe_error = true});
  EXPECT_TRUE(child) << child.error();
  std::thread(cua_runtime_stderr_reader, std::move(diagnostics), child->take_error()).detach();
  // Taken before the return statement, where the child is moved from before the pid field is
  // filled in.
  const auto pid = static_cast<std::uint32_t>(child->pid());
  return CuaRuntimeProcess{.child = std::move(*child), .pid = pid};
}

TEST(CuaRuntimeStreams, TheFailureTextNamesTheEndAndTheFlags) {
  auto diagnostics = std::make_shared<common::PoisonMutex<CuaRuntimeDiagnostics>>();
  CuaRuntimeProcess ended = shell("echo TARVO_CUA_RUNTIME_EXIT:unexpected-message >&2; exit 2", diagnostics);
  // The byte count and the flags are final once the stream is closed. The echoed line has 41
  // characters and a line feed, which gives stderr_bytes=42.
  ASSERT_TRUE(tarvo::testing::wait_until([&] { return (**diagnostics->lock()).closed; }));
  EXPECT_EQ(describe_cua_runtime_failure(ended, diagnostics, "CUA runtime disconnected"),
            "CUA runtime disconnected (pid=" + std::to_string(ended.pid) +
                ", exited=true, exit_code=Some(2), signal=None, stderr_bytes=42, "
                "stderr_flags=[\"unexpected_message\"])");

  auto quiet = std::make_shared<common::PoisonMutex<CuaRuntimeDiagnostics>>();
  // The shell waits for input that nobody sends, so it is still running when described. The text
  // then has neither an exit code nor a signal, and building it does not wait for the child to
  // end.
  CuaRuntimeProcess running = shell("read line", quiet);
  EXPECT_EQ(describe_cua_runtime_failure(running, quiet, "CUA runtime stopped"),
            "CUA runtime stopped (pid=" + std::to_string(running.pid) +
                ", exited=false, exit_code=None, signal=None, stderr_bytes=0, stderr_flags=[])");
}

}  // namespace
}  // namespace tarvo::cua_client

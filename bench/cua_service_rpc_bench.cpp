// The computer-use service's request loop: 10,000 requests that are
// answered before any desktop work ("ping" without `app`, refused with
// "app must be a string", in 200-byte frames) through the real
// tarvo-cua-service, beside a bare 4-byte-framed echo between two processes
// over the same kind of pipes. Run under a display (xvfb-run): every
// connection starts the service's input guardian.

#include "bench/run_statistics.hpp"
#include "cua/protocol/frame.hpp"
#include "cua/protocol/hello_proof.hpp"
#include "cua/protocol/request.hpp"
#include "platform/fd_io.hpp"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// Peer copies this list so that the child inherits the benchmark's own environment, DISPLAY
// included.
extern char** environ;

namespace {

constexpr int kRequests = 10'000;
constexpr std::size_t kFrameBytes = 200;
constexpr const char* kKeyText = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// Aborting runs no destructors, so a Peer that is alive at that point is not waited for.
[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::abort();
}

// A program on two pipes, ended when the object goes.
class Peer {
 public:
  // Starts the program named by the first argument with its standard input and output on two new
  // pipes, and keeps the opposite ends for round_trip.
  Peer(const std::vector<std::string>& arguments, const std::vector<std::string>& extra_environment) {
    int to_child[2];
    int from_child[2];
    // Close-on-exec keeps the parent's ends out of the child. If the child inherited the write end
    // of its own input, it would never see that input end, and the destructor would wait forever.
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) fail("pipe");
    // The extra entries come ahead of the inherited ones, so a lookup that stops at the first
    // match finds them.
    std::vector<std::string> environment(extra_environment);
    for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
    std::vector<char*> envp;
    // Pointers are taken only once the vector is complete, since growing it could move the strings
    // they point into.
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> args(arguments);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 clears close-on-exec on the copy, so descriptors 0 and 1 survive the exec while the
    // original pipe ends do not.
    posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
    // posix_spawn does not search PATH, so the first argument has to be a usable path. It returns
    // the error number itself, with zero for success.
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) fail("spawn " + args[0]);
    // The parent then gives up the child's ends. While it held the write end of from_child, a read
    // after the child's death would block instead of reporting the end.
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);
    input_ = to_child[1];
    output_ = from_child[0];
  }
  // Closing input_ comes first because end of input is what tells the child to finish; waitpid
  // then blocks until it has, and reaps it.
  ~Peer() {
    ::close(input_);
    ::close(output_);
    ::waitpid(pid_, nullptr, 0);
  }

  // Writes one frame and reads one whole frame back.
  void round_trip(const std::string& frame, std::string& reply) {
    if (!tarvo::platform::write_all(input_, frame.data(), frame.size())) fail("write");
    unsigned char header[4];
    if (!tarvo::platform::read_exact(output_, header, sizeof header)) fail("read");
    // Little-endian, so 2C 01 00 00 is 44 + 256 = 300. The unsigned header bytes keep values from
    // 0x80 up from turning negative.
    const std::uint32_t length = header[0] | (header[1] << 8) | (header[2] << 16) | (std::uint32_t{header[3]} << 24);
    reply.resize(length);
    if (!tarvo::platform::read_exact(output_, reply.data(), length)) fail("read");
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
};

std::uint64_t now_millis() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

// The result includes the length prefix, so it can be written to the pipe as it is.
std::string frame_of(const tarvo::cua::Request& request) {
  auto frame = tarvo::cua::encode_frame(tarvo::cua::write_request(request));
  if (!frame) fail(frame.error());
  return *frame;
}

// A ping without `app`, padded in its turn metadata to a 200-byte frame.
std::string ping_frame(std::uint64_t id, std::uint64_t deadline) {
  tarvo::cua::Request request{.jsonrpc = "2.0",
                              .id = id,
                              .method = "ping",
                              .params = nlohmann::json::object(),
                              .client_api_version = std::string(tarvo::cua::kClientApiVersion),
                              .turn_metadata = {{"pad", ""}},
                              .deadline_unix_milliseconds = deadline};
  const std::size_t bare = frame_of(request).size();
  // Padding evens out the ids: a frame with id 7 gets more letters than one with id 10000, and
  // both end at 200 bytes.
  request.turn_metadata["pad"] = std::string(kFrameBytes > bare ? kFrameBytes - bare : 0, 'p');
  return frame_of(request);
}

void BM_ServiceRequests(benchmark::State& state) {
  // Checked before anything is spawned, so a missing display gives this message and not a failed
  // read later.
  if (std::getenv("DISPLAY") == nullptr) fail("run under a display (xvfb-run): the service starts its input guardian");
  for (auto _ : state) {
    state.PauseTiming();
    Peer service({TARVO_CUA_SERVICE, "--rpc-stdio"}, {std::string("TARVO_CUA_IPC_SECRET=") + kKeyText});
    const auto pid = static_cast<std::uint32_t>(::getpid());
    tarvo::cua::Request hello{.jsonrpc = "2.0",
                              .id = 0,
                              .method = "hello",
                              .params = {{"pid", pid},
                                         {"nonce", "bench"},
                                         {"proof", tarvo::cua::hello_proof(*tarvo::cua::decode_ipc_key(kKeyText), pid, "bench")}},
                              .client_api_version = std::string(tarvo::cua::kClientApiVersion),
                              .turn_metadata = nullptr,
                              .deadline_unix_milliseconds = now_millis() + 600'000};
    std::string reply;
    // The hello's reply is consumed before the timer resumes, which keeps later replies in step
    // with their requests.
    service.round_trip(frame_of(hello), reply);
    std::vector<std::string> frames;
    const std::uint64_t deadline = now_millis() + 600'000;
    for (int i = 1; i <= kRequests; ++i) frames.push_back(ping_frame(static_cast<std::uint64_t>(i), deadline));
    state.ResumeTiming();
    for (const auto& frame : frames) service.round_trip(frame, reply);
    // The timer stops for the text search and has to run again before the iteration ends, as the
    // library expects.
    state.PauseTiming();
    if (reply.find("app must be a string") == std::string::npos) fail("unexpected reply: " + reply);
    state.ResumeTiming();
  }
  // kRequests is counted once per iteration and the rate inverted, so 10,000 round trips in 0.2 s
  // read as 20 us each.
  state.counters["round_trip_us"] =
      benchmark::Counter(kRequests, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert,
                         benchmark::Counter::kIs1000);
}

void BM_BareFrameEcho(benchmark::State& state) {
  const std::string frame = ping_frame(1, 0);
  for (auto _ : state) {
    state.PauseTiming();
    // No hello is sent here: the echo takes any frame from the start.
    Peer echo({TARVO_CUA_FRAME_ECHO}, {});
    std::string reply;
    state.ResumeTiming();
    for (int i = 0; i < kRequests; ++i) echo.round_trip(frame, reply);
  }
  state.counters["round_trip_us"] =
      benchmark::Counter(kRequests, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert,
                         benchmark::Counter::kIs1000);
}

}  // namespace

BENCHMARK(BM_BareFrameEcho)->Apply([](benchmark::internal::Benchmark* b) { tarvo::bench::single_runs(b, 5)->UseRealTime(); });
BENCHMARK(BM_ServiceRequests)->Apply([](benchmark::internal::Benchmark* b) { tarvo::bench::single_runs(b, 5)->UseRealTime(); });

// The library's own main only prints the two results; no ratio is judged, so the round_trip_us
// figures are there to be compared by the reader.
BENCHMARK_MAIN();

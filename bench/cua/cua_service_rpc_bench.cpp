// The computer-use service's request loop: 10,000 requests that are
// answered before any desktop work ("ping" without `app`, refused with
// "app must be a string", in 200-byte frames) through the real
// tarvo-cua-service, beside a bare 4-byte-framed echo between two processes
// over the same kind of pipes. Run under a display (xvfb-run): every
// connection starts the service's input guardian.

#include "bench/support/pipe_child.hpp"
#include "bench/support/verdict.hpp"
#include "bench/support/run_statistics.hpp"
#include "cua/protocol/frame.hpp"
#include "cua/protocol/hello_proof.hpp"
#include "cua/protocol/request.hpp"
#include "platform/fd_io.hpp"

#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kRequests = 10'000;
// Measured on the whole encoded frame as frame_of returns it, not on the JSON alone.
constexpr std::size_t kFrameBytes = 200;
constexpr const char* kKeyText = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

constexpr const char* kServiceFigure = "service requests over the bare echo";

// Being noreturn, it lets callers use a result straight after the check that calls it.
[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  tarvo::bench::end_unmeasured({kServiceFigure}, what);
}

// Writes one frame to `peer` and reads one whole frame back.
void round_trip(tarvo::bench::PipeChild& peer, const std::string& frame, std::string& reply) {
  // The next frame is not written until the reply to this one has been read, so one request at
  // most is in flight.
  if (!tarvo::platform::write_all(peer.input(), frame.data(), frame.size())) fail("write");
  unsigned char header[4];
  if (!tarvo::platform::read_exact(peer.output(), header, sizeof header)) fail("read");
  // The length is little-endian: bytes C4 00 00 00 give 196. The top byte is widened to unsigned
  // first, because shifting a promoted int by 24 could reach its sign bit.
  const std::uint32_t length = header[0] | (header[1] << 8) | (header[2] << 16) | (std::uint32_t{header[3]} << 24);
  reply.resize(length);
  if (!tarvo::platform::read_exact(peer.output(), reply.data(), length)) fail("read");
}

// The system clock, not the steady one, because the request's deadline is a Unix time that another
// process has to compare with its own clock.
std::uint64_t now_millis() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

std::string frame_of(const tarvo::cua::Request& request) {
  auto frame = tarvo::cua::encode_frame(tarvo::cua::write_request(request));
  if (!frame) fail(frame.error());
  return *frame;
}

// A ping without `app`, padded in its turn metadata to a 200-byte frame.
std::string ping_frame(std::uint64_t id, std::uint64_t deadline) {
  // The empty pad is already present when the frame is measured, so its key and quotes are counted
  // and each 'p' added later costs exactly one byte.
  tarvo::cua::Request request{.jsonrpc = "2.0",
                              .id = id,
                              .method = "ping",
                              .params = nlohmann::json::object(),
                              .client_api_version = std::string(tarvo::cua::kClientApiVersion),
                              .turn_metadata = {{"pad", ""}},
                              .deadline_unix_milliseconds = deadline};
  const std::size_t bare = frame_of(request).size();
  // A bare frame of 170 bytes gets 30 letters. The test keeps the unsigned subtraction from
  // wrapping when the frame is already 200 bytes or longer, and it then stays as it is.
  request.turn_metadata["pad"] = std::string(kFrameBytes > bare ? kFrameBytes - bare : 0, 'p');
  return frame_of(request);
}

void BM_ServiceRequests(benchmark::State& state) {
  if (std::getenv("DISPLAY") == nullptr) fail("run under a display (xvfb-run): the service starts its input guardian");
  for (auto _ : state) {
    state.PauseTiming();
    tarvo::bench::PipeChild service({TARVO_CUA_SERVICE, "--rpc-stdio"}, {std::string("TARVO_CUA_IPC_SECRET=") + kKeyText});
    const auto pid = static_cast<std::uint32_t>(::getpid());
    // The proof covers the same pid and nonce that the params carry, so the three have to change
    // together.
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
    round_trip(service, frame_of(hello), reply);
    std::vector<std::string> frames;
    // One deadline serves all the frames, so the whole timed loop has to fit into these ten
    // minutes.
    const std::uint64_t deadline = now_millis() + 600'000;
    // Built before the timer resumes, so that writing the JSON does not count towards the
    // service's time.
    for (int i = 1; i <= kRequests; ++i) frames.push_back(ping_frame(static_cast<std::uint64_t>(i), deadline));
    state.ResumeTiming();
    for (const auto& frame : frames) round_trip(service, frame, reply);
    state.PauseTiming();
    // Each round trip overwrites reply, so this looks at the last one: it shows that the pings
    // took the early refusal the benchmark means to time.
    if (reply.find("app must be a string") == std::string::npos) fail("unexpected reply: " + reply);
    state.ResumeTiming();
  }
  // The rate is inverted into time per round trip: an iteration of 0.5 s gives 20,000 per second,
  // shown as 50 us.
  state.counters["round_trip_us"] =
      benchmark::Counter(kRequests, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert,
                         benchmark::Counter::kIs1000);
}

void BM_BareFrameEcho(benchmark::State& state) {
  // The deadline can be 0 because an echo does not interpret the body; the frame still has the
  // size of the service's requests.
  const std::string frame = ping_frame(1, 0);
  for (auto _ : state) {
    state.PauseTiming();
    tarvo::bench::PipeChild echo({TARVO_CUA_FRAME_ECHO});
    std::string reply;
    state.ResumeTiming();
    for (int i = 0; i < kRequests; ++i) round_trip(echo, frame, reply);
  }
  state.counters["round_trip_us"] =
      benchmark::Counter(kRequests, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert,
                         benchmark::Counter::kIs1000);
}

}  // namespace

BENCHMARK(BM_BareFrameEcho)->Apply([](benchmark::internal::Benchmark* b) { tarvo::bench::single_runs(b, 5)->UseRealTime(); });
BENCHMARK(BM_ServiceRequests)->Apply([](benchmark::internal::Benchmark* b) { tarvo::bench::single_runs(b, 5)->UseRealTime(); });

int main(int argc, char** argv) {
  tarvo::bench::KeptTimes times;
  tarvo::bench::run_benchmarks(argc, argv, times);
  // Judged on the times kept by run_benchmarks, so it has to come after that call and before the
  // exit code is asked for.
  times.judge_ratio(kServiceFigure, "BM_ServiceRequests", "BM_BareFrameEcho", 2);
  return tarvo::bench::verdict_exit_code();
}

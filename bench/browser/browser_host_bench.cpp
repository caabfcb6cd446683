// One browser request end to end: 1,000 sequential pings from the desktop
// client (exchange_with_host) through the real tarvo-browser-host to an
// extension scripted on the host's standard input and output, beside the
// bare pair of what each ping needs at least: an AF_UNIX connect, one line
// each way and a close, plus one 4-byte-framed round trip over pipes to
// another process.

#include "bench/support/pipe_child.hpp"
#include "bench/support/verdict.hpp"
#include "bench/support/run_statistics.hpp"
#include "bench/support/scratch_dir.hpp"
#include "browser/bridge/host_client.hpp"
#include "common/json/json_reader.hpp"
#include "platform/fd_io.hpp"
#include "platform/unix_socket.hpp"

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tarvo::platform::read_exact;
using tarvo::platform::write_all;

// Shared by both benchmarks as loop count and counter value, so their times per ping stay
// comparable.
constexpr int kPings = 1'000;

// Aborts without unwinding, so it may be called while a helper thread is still joinable; leaving
// by an exception would destroy that std::thread and terminate anyway.
[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::abort();
}

// The extension: every request read from the host is answered at once.
void answer_every_request(int from_host, int to_host) {
  // The loop has no stop flag: a failed read or write ends it, which is what lets the caller's
  // join return.
  std::string body;
  for (;;) {
    // Each message is a 4-byte length in the machine's own byte order, then that many bytes of
    // JSON.
    std::uint32_t length = 0;
    if (!read_exact(from_host, &length, sizeof length)) return;
    body.resize(length);
    if (!read_exact(from_host, body.data(), length)) return;
    // The id goes back as JSON text with its quotes, hence a fallback of two quote characters: the
    // id "a1" gives {"id":"a1","ok":true,...}.
    const auto id = tarvo::common::json_member_text(body, "id");
    const std::string answer = "{\"id\":" + std::string(id.value_or("\"\"")) + ",\"ok\":true,\"result\":{\"protocol_version\":\"2.0\"}}";
    const auto size = static_cast<std::uint32_t>(answer.size());
    if (!write_all(to_host, &size, sizeof size) || !write_all(to_host, answer.data(), answer.size())) return;
  }
}

void BM_PingsThroughTheHost(benchmark::State& state) {
  tarvo::bench::ScratchDir scratch(fs::temp_directory_path(), "tarvo-browser-bench-");
  ::setenv("TARVO_BROWSER_RUNTIME_DIR", (scratch.path() / "runtime").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (scratch.path() / "run").c_str(), 1);
  for (auto _ : state) {
    state.PauseTiming();
    // Each iteration gets a fresh host, started while the clock is paused so that only the pings
    // are timed.
    tarvo::bench::PipeChild host({TARVO_BROWSER_HOST});
    std::thread extension(answer_every_request, host.output(), host.input());
    // The id follows from the child's pid, so the names of its record and secret files are known
    // without asking the host.
    const std::string id = tarvo::browser::instance_id_for(static_cast<std::uint32_t>(host.pid()));
    const fs::path record = scratch.path() / "runtime" / "connections" / (id + ".json");
    while (!fs::exists(record)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Read only after the record exists; every ping below carries this secret.
    std::ifstream in(scratch.path() / "runtime" / "connections" / (id + ".secret"));
    const std::string secret((std::istreambuf_iterator<char>(in)), {});
    const tarvo::browser::Endpoint endpoint{id, tarvo::browser::browser_pipe_name(scratch.path() / "runtime", id),
                                            id + ".secret", "2.0", std::nullopt};
    state.ResumeTiming();
    for (int i = 0; i < kPings; ++i) {
      // Every ping has its own request id and expires 60 s ahead on the wall clock, later than the
      // 30 s steady-clock limit on the exchange itself.
      const tarvo::browser::HostRequest ping{
          secret, {tarvo::browser::next_request_id(), "browser.ping", {{"session_id", "default"}},
                   tarvo::browser::now_unix_ms() + 60'000, "2.0"}};
      auto response = tarvo::browser::exchange_with_host(
          endpoint, ping, {std::chrono::steady_clock::now() + std::chrono::seconds(30)});
      if (!response || !response->ok) fail(response ? "ping refused" : response.error().message());
    }
    state.PauseTiming();
    // Must come before the join: the extension thread sits in a read until the host's output
    // closes.
    host.close_input();  // the channel ends, and with it the host
    extension.join();
    state.ResumeTiming();
  }
  // The flags turn the count into time per ping: 1,000 pings in 0.05 s come out as 0.00005 s, or
  // 50 µs.
  state.counters["ping_us"] = benchmark::Counter(kPings, benchmark::Counter::kIsIterationInvariantRate |
                                                             benchmark::Counter::kInvert,
                                                 benchmark::Counter::kIs1000);
}

void BM_BarePair(benchmark::State& state) {
  tarvo::bench::ScratchDir scratch(fs::temp_directory_path(), "tarvo-browser-bench-");
  const fs::path address = scratch.path() / "echo.sock";
  auto listener = tarvo::platform::listen_unix_socket(address);
  if (!listener) fail(listener.error());
  // Serves one connection at a time. The descriptor is borrowed, so the listener has to outlive
  // this thread; the join below ensures that.
  std::thread echo([fd = listener->fd()] {
    char buffer[4096];
    for (;;) {
      auto connection = tarvo::platform::accept_unix_connection(fd);
      if (!connection) return;
      std::string line;
      // A stream socket may deliver a line in pieces, so reading goes on until the newline.
      while (line.find('\n') == std::string::npos) {
        const ssize_t got = ::read(connection->fd(), buffer, sizeof buffer);
        if (got <= 0) return;
        line.append(buffer, static_cast<std::size_t>(got));
      }
      if (line == "stop\n") return;
      if (!write_all(connection->fd(), line.data(), line.size())) return;
    }
  });
  const std::string line = std::string(200, 'p') + "\n";
  // The frame is 204 bytes: a 4-byte length holding 200, then 200 bytes of filler.
  std::string frame(4, '\0');
  const std::uint32_t body = 200;
  std::memcpy(frame.data(), &body, sizeof body);
  frame += std::string(body, 'f');
  for (auto _ : state) {
    state.PauseTiming();
    tarvo::bench::PipeChild pipe_echo({TARVO_CUA_FRAME_ECHO});
    std::string reply(frame.size(), '\0');
    state.ResumeTiming();
    for (int i = 0; i < kPings; ++i) {
      // A new connection for every ping; it closes when this pass of the loop ends, so connect and
      // close are both in the measured time.
      auto connected = tarvo::platform::connect_unix_socket(address);
      // Two layers to check: the call can fail, or succeed without holding a connection.
      if (!connected || !*connected) fail("connect");
      const int fd = (**connected).fd();
      if (!write_all(fd, line.data(), line.size())) fail("write");
      std::string back(line.size(), '\0');
      if (!read_exact(fd, back.data(), back.size())) fail("read");
      if (!write_all(pipe_echo.input(), frame.data(), frame.size()) || !read_exact(pipe_echo.output(), reply.data(), reply.size())) {
        fail("pipe echo");
      }
    }
  }
  // The echo thread is blocked in accept, so one last connection carries the line that makes it
  // return; joining without it would wait forever.
  auto stopper = tarvo::platform::connect_unix_socket(address);
  if (stopper && *stopper) (void)write_all((**stopper).fd(), "stop\n", 5);
  echo.join();
  state.counters["ping_us"] = benchmark::Counter(kPings, benchmark::Counter::kIsIterationInvariantRate |
                                                             benchmark::Counter::kInvert,
                                                 benchmark::Counter::kIs1000);
}

}  // namespace

// Wall time, because much of the work happens in other threads and processes, which the main
// thread's CPU time would leave out.
BENCHMARK(BM_BarePair)->Apply([](benchmark::internal::Benchmark* b) { tarvo::bench::single_runs(b, 5)->UseRealTime(); });
BENCHMARK(BM_PingsThroughTheHost)->Apply([](benchmark::internal::Benchmark* b) { tarvo::bench::single_runs(b, 5)->UseRealTime(); });

int main(int argc, char** argv) {
  tarvo::bench::KeptTimes times;
  tarvo::bench::run_benchmarks(argc, argv, times);
  // Benchmarks are looked up by these strings, so renaming a function means changing them here
  // too.
  times.judge_ratio("pings through the host over the bare pair", "BM_PingsThroughTheHost", "BM_BarePair", 2);
  return tarvo::bench::verdict_exit_code();
}

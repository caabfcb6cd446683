// The desktop's computer-use calls: 2,000 "listApps" calls through
// send_cua_request against the service stand-in answering 50 KB of JSON,
// beside a bare loop that writes the same request frames to another
// stand-in of the same program and reads and parses its answers on the
// calling thread. The difference is what the client's two threads,
// channels and envelope checks cost.

#include "bench/support/run_statistics.hpp"
#include "bench/support/verdict.hpp"
#include "common/json/json_writer.hpp"
#include "cua/client/service/service_launch.hpp"
#include "cua/protocol/frame.hpp"
#include "cua/protocol/hello_proof.hpp"
#include "cua/protocol/request.hpp"
#include "platform/process/child_process.hpp"
#include "platform/session/program_path.hpp"

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

using nlohmann::json;

constexpr int kCalls = 2'000;
// A floor on the written JSON, not an exact size: app_list stops at the first array that reaches
// it.
constexpr std::size_t kAnswerBytes = 50'000;
// The bare loop uses this text twice, in the child's environment and for its own proof, so both
// sides start from the same key.
constexpr const char* kKeyText = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// Shared by fail and the verdict in main, so a broken run is reported under the very figure it
// leaves unmeasured.
constexpr const char* kRequestFigure = "send_cua_request over the bare frame loop";

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  tarvo::bench::end_unmeasured({kRequestFigure}, what);
}

// About 50 KB of application entries, as "listApps" answers them.
json app_list() {
  json apps = json::array();
  // The whole array is written again for each entry; StandinHome does this once per benchmark,
  // before the timed loop begins.
  while (tarvo::common::write_json(apps).size() < kAnswerBytes) {
    const std::string n = std::to_string(apps.size());
    // apps.size() is still the count before this push, so it equals the entry's index: entry 3
    // gets is_running true and use_count 3.
    apps.push_back({{"id", "org.example.App" + n}, {"display_name", "Example application " + n},
                    {"path", "/usr/bin/example-app-" + n}, {"is_running", apps.size() % 3 == 0},
                    {"last_used_date", 760000000 + apps.size()}, {"use_count", apps.size()}});
  }
  return apps;
}

// A private HOME holding the stand-in's script, for the life of the run.
class StandinHome {
 public:
  StandinHome() {
    std::string pattern = "/tmp/tarvo-cua-rpc-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) fail("mkdtemp");
    path_ = pattern;
    // The braces make "replies" an array of one object. The temporary stream closes at the end of
    // this statement, so the script is complete before a child is started.
    std::ofstream(path_ / "cua-standin.json") << tarvo::common::write_json(json{{"replies", {{{"result", app_list()}}}}});
    ::setenv("HOME", path_.c_str(), 1);
  }
  ~StandinHome() { std::filesystem::remove_all(path_); }

 private:
  std::filesystem::path path_;
};

// The deadline is taken afresh on each call, so the last request of a long loop still has its full
// 120 seconds.
tarvo::cua::Request list_request(std::uint64_t id) {
  return {.jsonrpc = "2.0",
          .id = id,
          .method = "listApps",
          .params = json::object(),
          .client_api_version = std::string(tarvo::cua::kClientApiVersion),
          .turn_metadata = nullptr,
          .deadline_unix_milliseconds = *tarvo::cua::unix_time_millis() + 120'000};
}

void BM_SendCuaRequest(benchmark::State& state) {
  // Declared outside the loop so that one script serves every iteration and is removed only after
  // the last client has gone.
  StandinHome home;
  for (auto _ : state) {
    state.PauseTiming();
    auto client = tarvo::cua_client::spawn_cua_service(std::make_shared<std::atomic<bool>>(false), 1280);
    if (!client) fail(client.error());
    state.ResumeTiming();
    for (int i = 0; i < kCalls; ++i) {
      auto apps = tarvo::cua_client::send_cua_request(**client, "listApps", json::object());
      if (!apps || !apps->is_array()) fail(apps ? "not a list" : apps.error());
    }
  }
}

void BM_BareFrameLoop(benchmark::State& state) {
  StandinHome home;
  const auto program = tarvo::platform::running_executable()->parent_path() / "Helpers" / "tarvo-cua-service";
  for (auto _ : state) {
    state.PauseTiming();
    auto child = tarvo::platform::spawn_piped_child(
        {.program = program, .arguments = {"--rpc-stdio"},
         .environment = {std::string("HOME=") + std::getenv("HOME"), std::string("TARVO_CUA_IPC_SECRET=") + kKeyText},
         .working_directory = std::nullopt,
         .pipe_error = false});
    if (!child) fail(child.error());
    const tarvo::platform::PipeEnd input = child->take_input();
    const tarvo::platform::PipeEnd output = child->take_output();
    const auto pid = static_cast<std::uint32_t>(::getpid());
    // The hello borrows list_request's envelope under id 0, which leaves 1 to kCalls for the timed
    // requests.
    tarvo::cua::Request hello = list_request(0);
    hello.method = "hello";
    hello.params = {{"pid", pid}, {"nonce", "bench"},
                    {"proof", tarvo::cua::hello_proof(*tarvo::cua::decode_ipc_key(kKeyText), pid, "bench")}};
    // The hello's answer must be taken off the pipe here, or the loop would read it as the answer
    // to request 1.
    if (!tarvo::cua::write_frame(input.fd(), tarvo::cua::write_request(hello)) || !tarvo::cua::read_frame(output.fd())) {
      fail("hello");
    }
    state.ResumeTiming();
    for (int i = 1; i <= kCalls; ++i) {
      if (!tarvo::cua::write_frame(input.fd(), tarvo::cua::write_request(list_request(static_cast<std::uint64_t>(i))))) {
        fail("write");
      }
      auto answer = tarvo::cua::read_frame(output.fd());
      // On an object without "result", operator[] yields null, so an error answer ends the run
      // instead of being timed as a good one.
      if (!answer || !(*answer)["result"].is_array()) fail("answer");
    }
  }
}

}  // namespace

// Real time is used because much of the work happens in the child process, which this thread's CPU
// time would not show.
BENCHMARK(BM_BareFrameLoop)->Apply([](benchmark::internal::Benchmark* b) { tarvo::bench::single_runs(b, 5)->UseRealTime(); });
BENCHMARK(BM_SendCuaRequest)->Apply([](benchmark::internal::Benchmark* b) { tarvo::bench::single_runs(b, 5)->UseRealTime(); });

int main(int argc, char** argv) {
  tarvo::bench::KeptTimes times;
  tarvo::bench::run_benchmarks(argc, argv, times);
  // The names must match the functions registered above; a ratio up to 1.5 is the bound given for
  // the client's overhead.
  times.judge_ratio(kRequestFigure, "BM_SendCuaRequest", "BM_BareFrameLoop", 1.5);
  return tarvo::bench::verdict_exit_code();
}

// One cua_repl cell of 200 observations, `await app.getState({emit:false})`,
// through execute_cua_cell and handle_cua_kernel_request on a real kernel
// (the pinned Node.js through the stand-in's kernel-host mode) against the
// service stand-in answering 20 KB of text and 200 controls, beside the same
// 400 service calls (resolveApp, getAppState) made with send_cua_request on
// a client of the same stand-in. The difference is what the kernel, its
// frames and the host request handling add to the service round trips.

#include "bench/support/run_statistics.hpp"
#include "bench/support/verdict.hpp"
#include "common/json/json_writer.hpp"
#include "cua/client/kernel/cell_execution.hpp"
#include "cua/client/kernel/kernel_requests.hpp"
#include "cua/client/service/service_launch.hpp"

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using nlohmann::json;

// The timed cell spells this count as a literal 200 in its JavaScript, and the check on host_calls
// compares against this constant, so the two have to change together.
constexpr int kObservations = 200;
// The first cell's getApp call repeats this path as a literal, so a change here has to be made
// there too.
constexpr const char* kEditor = "/usr/bin/gedit";

constexpr const char* kCellFigure = "a cell of observations over the service calls alone";

// Ends the run through end_unmeasured, so a failed step is reported against the figure instead of
// leaving a time that measured something else.
[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  tarvo::bench::end_unmeasured({kCellFigure}, what);
}

json editor_info() {
  return json{{"id", "org.gnome.gedit"}, {"display_name", "Text Editor"}, {"path", kEditor}, {"is_running", true},
              {"risk", "normal"}, {"allow_persistent_approval", true}};
}

json editor_state() {
  json controls = json::array();
  for (int i = 0; i < 200; ++i) {
    controls.push_back({{"index", i}, {"name", "Control " + std::to_string(i)}, {"role", "button"}, {"enabled", true}});
  }
  return json{{"text", std::string(20'000, 't')}, {"controls", controls}, {"controls_complete", true},
              {"controls_scope", "observed_window"}, {"revision", 1}, {"observation_token", "tok"}};
}

// A private HOME, temporary and runtime folder with the stand-in's script.
class BenchFolders {
 public:
  BenchFolders() {
    // mkdtemp replaces the X's in this buffer, so path_ is taken from it only after the call.
    std::string pattern = "/tmp/tarvo-cua-host-call-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) fail("mkdtemp");
    path_ = pattern;
    std::filesystem::create_directories(path_ / "tmp");
    std::filesystem::create_directories(path_ / "run");
    const json script = {{"log", false},
                         {"methods", {{"resolveApp", {{"result", editor_info()}}},
                                      {"getAppState", {{"result", editor_state()}}}}}};
    // The stream is a temporary, closed at the end of this statement, so the script is complete on
    // disk before a benchmark starts any process.
    std::ofstream(path_ / "cua-standin.json") << tarvo::common::write_json(script);
    ::setenv("HOME", path_.c_str(), 1);
    ::setenv("TMPDIR", (path_ / "tmp").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (path_ / "run").c_str(), 1);
  }
  ~BenchFolders() { std::filesystem::remove_all(path_); }

 private:
  std::filesystem::path path_;
};

// Every application is allowed, every action confirmed.
class AllowingHost final : public tarvo::cua_client::CuaAuthorizationHost {
 public:
  bool confirm_action(std::string_view, std::string_view) override { return true; }
  bool approve_app(const tarvo::cua_client::AppInfo&) override { return true; }
  bool is_stopped() override { return false; }
  void emit_task_event(const tarvo::cua_client::CuaTaskEvent&) override {}
};

void BM_CellOfObservations(benchmark::State& state) {
  BenchFolders folders;
  // Declared with var in its own cell because the timed cell, run later on the same kernel, uses
  // app again.
  std::string code = "var app = await cua.getApp('/usr/bin/gedit');";
  for (auto _ : state) {
    state.PauseTiming();
    auto kernel = tarvo::cua_client::start_cua_kernel_host();
    if (!kernel) fail(kernel.error());
    auto context = tarvo::cua_client::new_cua_call_context(
        "bench", 1, "observe", {}, tarvo::cua_client::share_cua_host(std::make_unique<AllowingHost>()));
    // The lambda holds context by reference and serves both cells, so context has to outlive each
    // execute_cua_cell call.
    const tarvo::cua_client::CuaHostCall host_call = [&context](std::string_view method, json params) {
      return tarvo::cua_client::handle_cua_kernel_request(context, method, std::move(params));
    };
    // The handle and the service are made before the timing starts.
    auto acquired = tarvo::cua_client::execute_cua_cell(**kernel, code, *context.stop_flag, host_call);
    // Failure comes in two forms: no result at all, or a result whose "error" member says the cell
    // itself failed.
    if (!acquired || acquired->contains("error")) fail(acquired ? acquired->dump() : acquired.error());
    state.ResumeTiming();
    auto cell = tarvo::cua_client::execute_cua_cell(
        **kernel, "for (let i = 0; i < 200; i++) await app.getState({emit:false});", *context.stop_flag, host_call);
    if (!cell || cell->contains("error")) fail(cell ? cell->dump() : cell.error());
    // A loop that ended early would look fast. Each getState counts as one host call, giving 200;
    // getApp ran in the earlier cell and is not among them.
    if ((*cell)["host_activity"]["host_calls"] != kObservations) fail("host calls");
  }
}

void BM_ServiceCallsAlone(benchmark::State& state) {
  BenchFolders folders;
  for (auto _ : state) {
    state.PauseTiming();
    auto client = tarvo::cua_client::spawn_cua_service(std::make_shared<std::atomic<bool>>(false), 1280);
    if (!client) fail(client.error());
    state.ResumeTiming();
    // Each pass sends the two requests one observation stands for, each waiting for its answer:
    // 200 passes make 400 round trips.
    for (int i = 0; i < kObservations; ++i) {
      auto app = tarvo::cua_client::send_cua_request(**client, "resolveApp", {{"app", kEditor}});
      if (!app) fail(app.error());
      auto observed = tarvo::cua_client::send_cua_request(**client, "getAppState", {{"app", kEditor}});
      if (!observed || !observed->is_object()) fail(observed ? "not an observation" : observed.error());
    }
  }
}

}  // namespace

// Real time is used because much of the work happens in other processes, whose share this
// process's CPU time would leave out.
BENCHMARK(BM_ServiceCallsAlone)->Apply([](benchmark::internal::Benchmark* b) { tarvo::bench::single_runs(b, 5)->UseRealTime(); });
BENCHMARK(BM_CellOfObservations)->Apply([](benchmark::internal::Benchmark* b) { tarvo::bench::single_runs(b, 5)->UseRealTime(); });

int main(int argc, char** argv) {
  tarvo::bench::KeptTimes times;
  tarvo::bench::run_benchmarks(argc, argv, times);
  // The names have to match the registered functions. With 400 ms for the service calls alone, a
  // cell of 600 ms gives a ratio of 1.5, within the limit of 2.
  times.judge_ratio(kCellFigure, "BM_CellOfObservations", "BM_ServiceCallsAlone", 2);
  return tarvo::bench::verdict_exit_code();
}

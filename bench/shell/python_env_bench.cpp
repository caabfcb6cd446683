// check_python_deps for 20 import names from end to end (the store's roots,
// the probe's program, the launch, the runner, the command runner,
// bubblewrap and python3, and the reading of its answer), beside the same
// probe command line started by bwrap directly with the options the
// command runner gives it. The sandbox setup is made current by one call
// before the timing. Ten rounds of each, alternating, in one run; the
// figure to read is check_over_bwrap (median against median, at most 1.5).
//
// As root the bench first becomes uid 65534, so that the runner takes the
// modelled road: a benchmark never makes accounts on the machine. The
// program must stand beside the build's ShellRuntime folder.

#include <benchmark/benchmark.h>

#include "assistant/chat/executors/python_env/check_python_deps_executor.hpp"
#include "assistant/chat/executors/python_env/python_probe.hpp"
#include "bench/shell/bwrap_baseline.hpp"
#include "bench/support/verdict.hpp"
#include "bench/shell/workspace_store.hpp"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace tarvo;
using nlohmann::json;

constexpr int kRounds = 10;

const std::vector<std::string> kNames = {"json",    "os",      "sys",       "re",       "math",
                                         "shutil",  "sqlite3", "csv",       "decimal",  "fractions",
                                         "hashlib", "zlib",    "itertools", "pathlib",  "textwrap",
                                         "numpy",   "pandas",  "yaml",      "PIL",      "nosuchmod_x1"};

bench::UnprivilegedPlaces places;
std::optional<store::Store> chat_store;

double checked_deps() {
  const auto start = std::chrono::steady_clock::now();
  auto result = assistant::run_check_python_deps(chat_store->connection, json{{"packages", kNames}});
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (!result) bench::relay_failed(result.error());
  if (result->value("python3_available", false) != true) bench::relay_failed("no python3 in the sandbox");
  return ms;
}

// The probe's command line under bwrap alone, its output read to the end.
double bare_bwrap_probe(const bench::BwrapPlaces& bare) {
  const int status = ::open("/dev/null", O_WRONLY);
  const auto args =
      bench::bwrap_arguments(bare, {"/bin/sh", "-c", assistant::python_probe_command_line(kNames)}, status);
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) bench::relay_failed("pipe");
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = bench::spawn_program(args, ends[1]);
  ::close(ends[1]);
  const std::uint64_t printed = bench::drain_pipe(ends[0]);
  int code = 0;
  ::waitpid(pid, &code, 0);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  ::close(status);
  if (!WIFEXITED(code) || WEXITSTATUS(code) != 0 || printed == 0) bench::relay_failed("bwrap failed the probe");
  return ms;
}


void BM_CheckPythonDeps(benchmark::State& state) {
  checked_deps();  // the setup made current
  const bench::BwrapPlaces bare{.user = places.user, .home = places.state / "tarvo" / "ShellSandbox", .work = places.work};
  std::vector<double> checked, bwrap;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      checked.push_back(checked_deps());
      bwrap.push_back(bare_bwrap_probe(bare));
    }
  }
  bench::report_side_by_side(state, "check_over_bwrap", "check", checked, "bwrap", bwrap);
}

BENCHMARK(BM_CheckPythonDeps)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

constexpr std::string_view kFigure = "check_python_deps over the bare sandboxed probe";

int main(int argc, char** argv) {
  // A side that cannot run (no python3 or bwrap in the sandbox) ends the
  // run with the figure not measured.
  tarvo::bench::declare_figures({kFigure});
  places = bench::prepare_unprivileged_places(bench::beside_program("pyeb-XXXXXX").string());
  chat_store.emplace(bench::store_with_root(places.work));
  benchmark::Initialize(&argc, argv);
  tarvo::bench::KeptTimes times;
  benchmark::RunSpecifiedBenchmarks(&times);
  benchmark::Shutdown();
  chat_store.reset();
  std::error_code ignored;
  fs::remove_all(places.base, ignored);
  times.judge_kept_at_most(kFigure, "BM_CheckPythonDeps", "check_over_bwrap", 1.5, "x");
  return tarvo::bench::verdict_exit_code();
}

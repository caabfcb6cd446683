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
#include "bench/bwrap_baseline.hpp"
#include "store/connection.hpp"
#include "store/migrate.hpp"

#include <grp.h>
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
constexpr uid_t kNobody = 65534;

const std::vector<std::string> kNames = {"json",    "os",      "sys",       "re",       "math",
                                         "shutil",  "sqlite3", "csv",       "decimal",  "fractions",
                                         "hashlib", "zlib",    "itertools", "pathlib",  "textwrap",
                                         "numpy",   "pandas",  "yaml",      "PIL",      "nosuchmod_x1"};

struct Places {
  fs::path base, user, state, work;
};

Places places;
std::optional<store::Store> chat_store;

// Folders of the bench's own, then (as root) the bench becomes uid 65534.
void prepare_places() {
  char pattern[] = "/var/tmp/pyeb-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) bench::relay_failed("mkdtemp");
  places = {pattern, fs::path(pattern) / "user", fs::path(pattern) / "state", fs::path(pattern) / "user" / "work"};
  const fs::path runtime = places.base / "runtime";
  for (const auto& folder : {places.user, places.state, places.work, runtime}) fs::create_directories(folder);
  ::chmod(places.base.c_str(), 0755);
  ::chmod(runtime.c_str(), 0700);
  if (::geteuid() == 0) {
    for (const auto& folder : {places.user, places.state, places.work, runtime}) {
      if (::chown(folder.c_str(), kNobody, kNobody) != 0) bench::relay_failed("chown");
    }
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
        ::setresuid(kNobody, kNobody, kNobody) != 0) {
      bench::relay_failed("cannot become uid 65534");
    }
  }
  ::setenv("HOME", places.user.c_str(), 1);
  ::setenv("XDG_STATE_HOME", places.state.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (places.base / "user" / "data").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  ::setenv("PATH", "/usr/bin:/bin", 1);
  ::unsetenv("DISPLAY");
}

void open_store() {
  auto opened = store::open_store_at(":memory:");
  if (!opened || !store::migrate_store(*opened)) bench::relay_failed("cannot open the store");
  chat_store.emplace(std::move(*opened));
  if (!chat_store->connection.execute("INSERT INTO workspaces(id, name, created_at) VALUES (1, 'w', 0)") ||
      !chat_store->connection.execute("INSERT INTO roots(workspace_id, path, added_at) VALUES (1, ?1, 0)",
                                places.work.string())) {
    bench::relay_failed("cannot add the root");
  }
}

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

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void report(benchmark::State& state, const std::string& name, const std::vector<double>& values) {
  state.counters[name + "_min_ms"] = *std::min_element(values.begin(), values.end());
  state.counters[name + "_median_ms"] = median(values);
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
  report(state, "check", checked);
  report(state, "bwrap", bwrap);
  state.counters["check_over_bwrap"] = median(checked) / median(bwrap);
}

BENCHMARK(BM_CheckPythonDeps)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  prepare_places();
  open_store();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  chat_store.reset();
  std::error_code ignored;
  fs::remove_all(places.base, ignored);
  return 0;
}

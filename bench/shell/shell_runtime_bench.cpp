// tarvo-shell-runtime from end to end, with the sandbox setup current (one
// run before the timing): the start of `/bin/true` beside bwrap started
// with the options the command runner gives it, and 100 MB of a command's
// output through the runner's standard output beside the bare framed relay.
// Thirty rounds of each in one run; the figures to read are
// start_over_bwrap (median against median, at most 3) and
// stream_over_bare (at most 1.5). As root the runner runs as uid 65534 (the
// modelled road): a benchmark never makes accounts on the machine.

#include <benchmark/benchmark.h>

#include "bench/shell/bwrap_baseline.hpp"
#include "bench/shell/framed_relay.hpp"
#include "bench/support/verdict.hpp"
#include "tests/support/shell_runtime_folder.hpp"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace tarvo;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 30;
constexpr std::uint64_t kBytes = 100'000'000;
constexpr uid_t kNobody = 65534;
const std::string kHead = "/usr/bin/head -c " + std::to_string(kBytes) + " /dev/zero";

struct Places {
  fs::path base;
  fs::path user;
  fs::path home;
  fs::path work;
};

Places make_places() {
  std::string pattern = bench::beside_program("srtb-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) bench::relay_failed("mkdtemp");
  const fs::path base = pattern;
  Places places{base, base / "user", base / "user" / "parvi", base / "user" / "work"};
  for (const auto& folder : {places.user, places.home, places.work}) fs::create_directories(folder);
  ::chmod(places.base.c_str(), 0755);
  if (::geteuid() == 0) {
    for (const auto& folder : {places.user, places.home, places.work}) {
      if (::chown(folder.c_str(), kNobody, kNobody) != 0) bench::relay_failed("chown");
    }
  }
  return places;
}

// The runner's environment, also the one the runner's own spawns see.
std::vector<std::string> runner_environment(const Places& places) {
  return {"PATH=/usr/bin:/bin", "HOME=" + places.user.string(), "XDG_RUNTIME_DIR=" + places.user.string(),
          "USER=nobody"};
}

pid_t start_runner(const Places& places, const std::vector<std::string>& command, int output) {
  std::vector<std::string> args = testing::as_unprivileged(
      testing::runner_command_line(TARVO_SHELL_RUNTIME, {.home = places.home, .work = places.work}, command));
  std::vector<std::string> environment = runner_environment(places);
  std::vector<char*> argv, envp;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (output >= 0) posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) bench::relay_failed("spawn");
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int wait_for(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

double runner_true(const Places& places) {
  const auto start = Clock::now();
  if (wait_for(start_runner(places, {"/bin/true"}, -1)) != 0) bench::relay_failed("the runner failed /bin/true");
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double bare_bwrap_true(const Places& places) {
  return bench::bare_bwrap_true({.user = places.user, .home = places.home, .work = places.work});
}

double runner_stream(const Places& places) {
  const auto start = Clock::now();
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) bench::relay_failed("pipe");
  const pid_t runner = start_runner(places, {"/bin/sh", "-c", kHead}, ends[1]);
  ::close(ends[1]);
  const std::uint64_t total = bench::drain_pipe(ends[0]);
  if (wait_for(runner) != 0 || total != kBytes) bench::relay_failed("the runner lost bytes");
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}


void BM_RunnerStart(benchmark::State& state) {
  const Places places = make_places();
  runner_true(places);  // the setup made current
  std::vector<double> runner, bwrap;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      runner.push_back(runner_true(places));
      bwrap.push_back(bare_bwrap_true(places));
    }
  }
  fs::remove_all(places.base);
  bench::report_side_by_side(state, "start_over_bwrap", "runner", runner, "bwrap", bwrap);
}

void BM_Runner100MB(benchmark::State& state) {
  const Places places = make_places();
  runner_true(places);
  std::vector<double> runner, bare;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      runner.push_back(runner_stream(places));
      bare.push_back(bench::bare_framed_relay(kHead, kBytes));
    }
  }
  fs::remove_all(places.base);
  bench::report_side_by_side(state, "stream_over_bare", "runner", runner, "bare", bare);
}

BENCHMARK(BM_RunnerStart)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Runner100MB)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

constexpr std::string_view kStartFigure = "runner start over bwrap";
constexpr std::string_view kStreamFigure = "100 MB through the runner over the bare relay";

int main(int argc, char** argv) {
  // A side that cannot run (the runner, bwrap, the account) ends the run
  // with both figures not measured.
  tarvo::bench::declare_figures({kStartFigure, kStreamFigure});
  tarvo::bench::KeptTimes times;
  tarvo::bench::run_benchmarks(argc, argv, times);
  times.judge_kept_at_most(kStartFigure, "BM_RunnerStart", "start_over_bwrap", 3, "x");
  times.judge_kept_at_most(kStreamFigure, "BM_Runner100MB", "stream_over_bare", 1.5, "x");
  return tarvo::bench::verdict_exit_code();
}

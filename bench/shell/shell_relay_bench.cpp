// 100 MB of a command's output (`head -c`) through the command runner, its
// frames over the runner's sockets and the runner's decoding, side by side
// with a bare framed relay (two processes, the same 8 KiB base64 JSON
// frames over a socketpair, the same decoding) and with `cat` through a
// pipe. Five rounds of each in one run; the figure to read is
// runner_over_bare (median against median, at most 1.5), with
// runner_over_cat beside it for scale.

#include <benchmark/benchmark.h>

#include "bench/shell/framed_relay.hpp"
#include "bench/support/verdict.hpp"
#include "common/json/json_tree.hpp"
#include "common/text/base64.hpp"
#include "protocol/permission_profile_reader.hpp"
#include "shell-runtime/records/runner_message_codec.hpp"
#include "shell-runtime/runner_io/runner_frames.hpp"
#include "shell-runtime/runner_io/runner_pipes.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace tarvo;
using shell_runtime::OutputPayload;
using Clock = std::chrono::steady_clock;

// Moves the same number of bytes by three routes, each in a function that returns its elapsed
// milliseconds. The benchmark body runs once and loops over the rounds itself, then stores minima,
// medians and ratios as counters; main takes the runner_over_bare counter from the kept results
// and judges it. A failed step or a wrong byte count on the runner or cat route goes to die, which
// ends the program with the figure unmeasured.
constexpr std::uint64_t kBytes = 100'000'000;
constexpr int kRounds = 5;
constexpr uid_t kNobody = 65534;
// One command string for all three routes, so they start from the same producer and the same
// count.
const std::string kHead = "/usr/bin/head -c " + std::to_string(kBytes) + " /dev/zero";

constexpr std::string_view kFigure = "100 MB through the runner's frames over the bare relay";

// A side cannot run: the figure is not measured.
[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "shell_relay_bench: %s\n", why.c_str());
  bench::end_unmeasured(why);
}

double through_command_runner(const std::filesystem::path& home) {
  // The sockets are created for the uid the runner will have: 65534 when this runs as root,
  // otherwise the caller's own.
  const uid_t uid = ::geteuid() == 0 ? kNobody : ::geteuid();
  auto sockets = shell_runtime::create_runner_sockets(uid);
  if (!sockets) die(sockets.error());
  std::vector<std::string> args;
  if (::geteuid() == 0) {
    // setpriv switches user and group, drops the supplementary groups and then executes the rest
    // of the line, so the runner's path and options must follow these arguments.
    args = {"/usr/bin/setpriv", "--reuid", std::to_string(uid), "--regid", std::to_string(uid), "--clear-groups"};
  }
  args.insert(args.end(), {TARVO_COMMAND_RUNNER, "--pipe-in=" + sockets->request_path.string(),
                           "--pipe-out=" + sockets->reply_path.string()});
  const pid_t runner = bench::spawn_program(args);
  auto requests = shell_runtime::connect_runner_pipe(sockets->request_listener, runner, "pipe-in");
  auto replies = shell_runtime::connect_runner_pipe(sockets->reply_listener, runner, "pipe-out");
  if (!requests || !replies) die(!requests ? requests.error() : replies.error());
  shell_runtime::SpawnRequest request;
  request.command = {"/bin/sh", "-c", kHead};
  request.cwd = "/";
  request.env = {{"PATH", "/usr/bin:/bin"}};
  // Grants read access from the root down and restricts the network; the command needs no more, as
  // it only reads /dev/zero and writes to its standard output.
  auto profile = common::parse_json_tree(
      R"({"type":"managed","file_system":{"type":"restricted","entries":[)"
      R"({"path":{"type":"special","value":{"kind":"root"}},"access":"read"}]},"network":"restricted"})");
  request.permission_profile = *protocol::read_permission_profile(*profile);
  request.parvi_home = home;
  request.real_parvi_home = home;
  // Started once both pipes are connected, so the runner's own start is left out. Sending the
  // request, starting the command and draining its output are counted.
  const auto start = Clock::now();
  auto sent = shell_runtime::serialize_framed_message(
      requests->fd(), shell_runtime::framed(std::make_shared<const shell_runtime::SpawnRequest>(request)));
  if (!sent) die(sent.error());
  auto ready = shell_runtime::parse_framed_message(replies->fd());
  // Covers three cases: a read that failed, a read that gave no message, and a message of another
  // kind. Only the last has something to describe.
  if (!ready || !*ready || !std::holds_alternative<shell_runtime::SpawnReady>((*ready)->message)) {
    die("no spawn_ready: " + (ready && *ready ? shell_runtime::describe_runner_message((*ready)->message) : ""));
  }
  if (bench::drain_output_frames(replies->fd()) != kBytes) die("the command runner lost bytes");
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  // The request end is dropped before waiting for the runner, and the sockets are removed once it
  // has ended. The time was taken above, so none of this counts.
  requests->reset();
  ::waitpid(runner, nullptr, 0);
  shell_runtime::remove_runner_sockets(*sockets);
  return ms;
}

double cat_through_a_pipe() {
  const auto start = Clock::now();
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) die("pipe");
  const pid_t cat = bench::spawn_program({"/bin/sh", "-c", kHead + " | /bin/cat"}, ends[1]);
  ::close(ends[1]);
  // This process's copy of the write end had to be closed first; while it stayed open, the pipe
  // would never report its end.
  const std::uint64_t total = bench::drain_pipe(ends[0]);
  ::waitpid(cat, nullptr, 0);
  if (total != kBytes) die("cat lost bytes");
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes a copy, so the caller's order survives the sort. Five values give index 2, the middle one;
// an even count gives the upper of the two middle values. The list must not be empty.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void BM_ShellRelay100MB(benchmark::State& state) {
  char pattern[] = "/tmp/srb-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) die("mkdtemp");
  const std::filesystem::path home = std::filesystem::path(pattern) / "p";
  std::filesystem::create_directories(home / ".sandbox");
  // mkdtemp creates its folder with mode 0700, which would keep uid 65534 out when this runs as
  // root.
  for (const auto& folder : {std::filesystem::path(pattern), home, home / ".sandbox"}) ::chmod(folder.c_str(), 0755);
  std::vector<double> runner, bare, cat;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      // The routes alternate within a round, so a slow spell of the machine tends to fall on all
      // three rather than on one.
      runner.push_back(through_command_runner(home));
      bare.push_back(bench::bare_framed_relay(kHead, kBytes));
      cat.push_back(cat_through_a_pipe());
    }
  }
  std::filesystem::remove_all(pattern);
  state.counters["runner_min_ms"] = *std::min_element(runner.begin(), runner.end());
  state.counters["runner_median_ms"] = median(runner);
  state.counters["bare_min_ms"] = *std::min_element(bare.begin(), bare.end());
  state.counters["bare_median_ms"] = median(bare);
  state.counters["cat_min_ms"] = *std::min_element(cat.begin(), cat.end());
  state.counters["cat_median_ms"] = median(cat);
  state.counters["runner_over_bare"] = median(runner) / median(bare);
  state.counters["runner_over_cat"] = median(runner) / median(cat);
}

// A fixed single iteration stops the library from choosing a count of its own, which would
// multiply the rounds.
BENCHMARK(BM_ShellRelay100MB)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Declared before the run, because die can end the program from inside the benchmark.
  tarvo::bench::declare_figures({kFigure});
  tarvo::bench::KeptTimes times;
  tarvo::bench::run_benchmarks(argc, argv, times);
  times.judge_kept_at_most(kFigure, "BM_ShellRelay100MB", "runner_over_bare", 1.5, "x");
  return tarvo::bench::verdict_exit_code();
}

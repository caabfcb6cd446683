// The runner's refresh before a command, with everything current (marker,
// users file, accounts, firewall settings) and 5 write roots, beside
// starting tarvo-shell-setup directly with the same refresh payload: the
// difference is what the runner adds around the helper (reading and
// checking the setup's records and accounts, the root plan, the payload,
// the helper's digest check). Both run as root inside a private system,
// where this program runs itself again with "--inside". Root only.

#include "bench/support/run_statistics.hpp"
#include "bench/support/verdict.hpp"
#include "common/text/base64.hpp"
#include "platform/process/child_process.hpp"
#include "shell-runtime/setup/request/setup_payload.hpp"
#include "shell-runtime/setup_orchestration/setup_refresh.hpp"
#include "tests/support/private_system.hpp"
#include "tests/support/temp_dir.hpp"

#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <memory>

namespace {

namespace fs = std::filesystem;
using namespace tarvo::shell_runtime;
using tarvo::protocol::FileSystemAccess;
using tarvo::protocol::FileSystemSpecialPath;
using tarvo::protocol::SpecialPathKind;

// Plays two roles, chosen in main by the arguments. The outer one lays out a temporary tree with a
// copy of the runtime folder, starts the inner one in the private system and passes its output on.
// The inner one refreshes once untimed, builds the helper's payload from the roots that refresh
// returned, and then times refresh and helper against each other. Its benchmark functions reach
// the shared paths, policy and payload through one global pointer.
constexpr int kWriteRoots = 5;
// Also a search key: main looks for this text in the inner run's output to learn whether the
// figure was judged, so both roles must use the same string.
constexpr std::string_view kFigure = "refresh over tarvo-shell-setup started directly";

struct Inside {
  fs::path runner;
  fs::path home;
  fs::path cwd;
  std::vector<fs::path> write_roots;
  WindowsSandboxPolicy policy;
  std::map<std::string, std::string> env{{"PATH", "/usr/bin:/bin"}};
  std::string payload;  // Base64
};

// Set in run_inside before the first refresh, and points at a local there, which outlives the
// benchmark run.
Inside* inside = nullptr;

// Serves both the untimed first call and the timed ones, so what is measured is a repeat of
// exactly the request that brought the setup up to date.
tl::expected<RefreshedSetup, SetupError> refresh() {
  return refresh_sandbox_setup(RefreshRequest{.policy = inside->policy,
                                              .command_cwd = inside->cwd,
                                              .env = inside->env,
                                              .parvi_home = inside->home,
                                              .roots = {.read_roots = std::nullopt,
                                                        .write_roots = inside->write_roots,
                                                        .deny_read_paths = std::nullopt,
                                                        .deny_write_paths = std::nullopt,
                                                        .include_platform_defaults = false},
                                              .read_only_subpaths = std::nullopt,
                                              .proxy_enforced = false,
                                              .preserve_proxy_settings = false,
                                              .places = {.runner = inside->runner, .provisioning = std::nullopt}});
}

void BM_RefreshSandboxSetup(benchmark::State& state) {
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const auto outcome = refresh();
    // The clock is read before the outcome is checked, so error handling stays out of the time.
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!outcome) state.SkipWithError(outcome.error().full().c_str());
  }
}

void BM_SetupHelperDirect(benchmark::State& state) {
  // The helper is expected in the runner's own folder, which holds because main copies the runtime
  // folder's files side by side. The command is built once, outside the timed loop.
  tarvo::platform::ChildCommand command{inside->runner.parent_path() / "tarvo-shell-setup", {inside->payload},
                                        tarvo::platform::child_environment({}), std::chrono::minutes(5)};
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const auto run = tarvo::platform::run_child_process(command);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!run || !run->succeeded()) state.SkipWithError("tarvo-shell-setup failed");
  }
}

BENCHMARK(BM_RefreshSandboxSetup)->Apply([](benchmark::internal::Benchmark* b) {
  tarvo::bench::single_runs(b, 20)->UseManualTime();
});
BENCHMARK(BM_SetupHelperDirect)->Apply([](benchmark::internal::Benchmark* b) {
  tarvo::bench::single_runs(b, 20)->UseManualTime();
});

// Inside the private system: provision once, keep the payload of a
// refresh, then measure.
int run_inside(int argc, char** argv) {
  Inside state;
  state.runner = argv[2];
  state.home = argv[3];
  state.cwd = argv[4];
  // The names must match the folders main created: root0 to root4 under the working folder.
  for (int i = 0; i < kWriteRoots; ++i) state.write_roots.push_back(state.cwd / ("root" + std::to_string(i)));
  state.policy.file_system.entries.push_back(
      {FileSystemSpecialPath{SpecialPathKind::kRoot, {}, std::nullopt}, FileSystemAccess::kWrite, std::nullopt});
  inside = &state;
  // Does the work that later refreshes find already done, and supplies the roots for the direct
  // payload. Without it there is nothing to compare, so a failure ends the run as unmeasured.
  const auto first = refresh();
  if (!first) {
    std::fprintf(stderr, "the first refresh failed: %s\n", first.error().full().c_str());
    tarvo::bench::judge_unmeasured(kFigure, "the first refresh failed");
    return tarvo::bench::verdict_exit_code();
  }
  auto user = requesting_setup_user();
  // A missing user is turned into the same error type as a failed payload, so the single check
  // below handles both.
  auto json = user ? write_setup_payload_json(access_refresh_payload(state.home, state.cwd, first->roots, {{}, false},
                                                                     *user, false))
                   : tl::unexpected(std::string("no requesting user"));
  if (!json) {
    tarvo::bench::judge_unmeasured(kFigure, "no setup payload: " + json.error());
    return tarvo::bench::verdict_exit_code();
  }
  state.payload = tarvo::common::base64_encode(*json);
  // Cuts the first four arguments off for the benchmark library. The vector is program, --inside,
  // runner, home, cwd, then the caller's flags; putting the program name in slot 4 makes argv + 4
  // an ordinary argument vector. With one flag argc is 6 and rest is 2: the name and the flag. The
  // cwd in that slot was copied into state earlier.
  int rest = argc - 4;
  argv[4] = argv[0];
  benchmark::Initialize(&rest, argv + 4);
  tarvo::bench::KeptTimes times;
  benchmark::RunSpecifiedBenchmarks(&times);
  times.judge_ratio(kFigure, "BM_RefreshSandboxSetup", "BM_SetupHelperDirect", 1.3);
  benchmark::Shutdown();
  return tarvo::bench::verdict_exit_code();
}

}  // namespace

int main(int argc, char** argv) {
  // Five is the least that lets run_inside read argv[2] to argv[4].
  if (argc >= 5 && std::string_view(argv[1]) == "--inside") return run_inside(argc, argv);
  if (auto reason = tarvo::testing::PrivateSystem::unavailable_reason()) {
    tarvo::bench::judge_unmeasured(kFigure, "no private system: " + *reason);
    return tarvo::bench::verdict_exit_code();
  }
  const tarvo::testing::TempDir base;
  ::chmod(base.path().c_str(), 0755);
  const fs::path runtime = base / "ShellRuntime", home = base / "parvi", cwd = base / "work";
  fs::create_directories(runtime);
  // Takes the entries directly in the folder and does not descend; copy_file throws on a
  // subfolder.
  for (const auto& entry : fs::directory_iterator(TARVO_SHELL_RUNTIME_DIR)) {
    fs::copy_file(entry.path(), runtime / entry.path().filename());
  }
  fs::create_directories(home);
  // Creating root0 also creates the working folder above it.
  for (int i = 0; i < kWriteRoots; ++i) fs::create_directories(cwd / ("root" + std::to_string(i)));
  const tarvo::testing::PrivateSystem system;
  if (!system.ready()) {
    tarvo::bench::judge_unmeasured(kFigure, "the private system could not be made");
    return tarvo::bench::verdict_exit_code();
  }
  // The link gives the program's full path, which argv[0] need not do when the program was started
  // by a relative name.
  const auto self = fs::read_symlink("/proc/self/exe");
  std::vector<std::string> args{self.string(), "--inside", (runtime / "tarvo-shell-runtime").string(), home.string(),
                                cwd.string()};
  // The caller's flags go after the five fixed arguments, where run_inside expects them.
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  const auto run = system.run(args, {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=" + (base / "root").string(),
                                     "XDG_DATA_HOME=" + (base / "data").string(),
                                     "XDG_STATE_HOME=" + (base / "state").string()});
  std::fputs(run.output.c_str(), stdout);
  std::fputs(run.error.c_str(), stderr);
  // The inside run judges its figure; one that ended before it did is missed.
  if (run.output.find(kFigure) == std::string::npos) {
    tarvo::bench::judge_unmeasured(kFigure, "the run inside the private system ended with " + std::to_string(run.status));
  }
  // A nonzero inner status wins, so a verdict reached inside becomes this program's exit code;
  // otherwise the outer verdict decides.
  return run.status != 0 ? run.status : tarvo::bench::verdict_exit_code();
}

// The shell tool as the desktop runs a model's `true`, from end to end: the
// store's workspace root, the working folder, the shell's words (/bin/sh -c
// true), the launch, the runner, the command runner, bubblewrap and the
// answer read; beside bwrap started directly with the options the launch
// gives the runner for the same words. The sandbox setup is made current by
// one call before the timing and left to settle. Thirty rounds of each,
// alternating, in one run; the figures to read are desktop_over_bwrap on
// each road (median against median, at most 3), printed with MET or MISSED.
//
// Both roads are measured, each as root inside a private system (its own
// /etc, /run, /var/lib, /home and network), since a benchmark never changes
// the machine: the bench runs itself again there with "--root-road" or
// "--user-road", checks afterwards that the machine's accounts and rule set
// (and, for the root road, the ACLs of the folders above its own) are as
// they were, and relays that run's lines. The ordinary user's road: an
// account made with useradd in the private /etc, its home under the private
// /home, which the bench becomes before its first command; run by an
// ordinary user, the bench takes that road as itself. The root road makes
// the machine's own sandbox accounts, groups and packet filter table on its
// first command. The program must stand
// beside the build's ShellRuntime folder.

#include <benchmark/benchmark.h>

#include "assistant/chat/executors/shell/shell_executors.hpp"
#include "bench/shell/bwrap_baseline.hpp"
#include "bench/shell/launched_options.hpp"
#include "bench/support/verdict.hpp"
#include "shell-runtime/launch/checked_digest.hpp"
#include "shell-runtime/setup_records/setup_payloads.hpp"
#include "bench/shell/workspace_store.hpp"
#include "tests/support/private_system.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace tarvo;
using nlohmann::json;

constexpr int kRounds = 30;
constexpr double kDesktopTarget = 3.0;
constexpr std::string_view kUserFigure = "desktop_over_bwrap (user road)";
constexpr std::string_view kRootFigure = "desktop_over_bwrap (root road)";
constexpr std::string_view kRootRoad = "--root-road";
constexpr std::string_view kUserRoad = "--user-road";
// The ordinary account the user road runs as inside the private system.
constexpr const char* kBenchUser = "tarvo-bench-user";
constexpr const char* kSystemPath = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";

bench::UnprivilegedPlaces places;
std::optional<store::Store> chat_store;

// A model's `true` through the shell tool; a failure ends the benchmark,
// whose figure is then missed.
double desktop_true() {
  const auto start = std::chrono::steady_clock::now();
  auto result = assistant::run_shell(chat_store->connection, json{{"command", "true"}});
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (!result) throw std::runtime_error(result.error());
  if (result->value("exit_code", -1) != 0) throw std::runtime_error("true failed in the sandbox: " + result->dump());
  return ms;
}

// The request the shell tool makes of the launch for the same words.
sandbox::SandboxCommandRequest shell_true_request() {
  sandbox::SandboxCommandRequest request;
  request.program = "/bin/sh";
  request.args = {"-c", "true"};
  request.cwd = places.work;
  request.policy = sandbox::WorkspaceWrite{{places.work}, false, true};
  return request;
}

void BM_DesktopShellTrue(benchmark::State& state) {
  try {
    desktop_true();  // the setup made current
    // As on a machine where the sandbox was set up before: the helper copy
    // the first run placed has its digest recorded once it has lain unchanged.
    std::this_thread::sleep_for(shell_runtime::kDigestRecordMargin + std::chrono::milliseconds(500));
    desktop_true();
    // As root the figure is the root road's only when the command ran on the
    // sandbox account that road makes.
    if (::geteuid() == 0 && ::getpwnam(std::string(shell_runtime::kOfflineSandboxUser).c_str()) == nullptr) {
      throw std::runtime_error("as root the command ran without the offline sandbox account");
    }
    const bench::BwrapPlaces bare{.user = places.user, .home = places.state / "tarvo" / "ShellSandbox", .work = places.work};
    const bench::BwrapRequest options = bench::launched_options(shell_true_request());
    std::vector<double> desktop, bwrap;
    for (auto _ : state) {
      for (int round = 0; round < kRounds; ++round) {
        desktop.push_back(desktop_true());
        bwrap.push_back(bench::bare_bwrap_run(bare, options, {"/bin/sh", "-c", "true"}));
      }
    }
    bench::report_side_by_side(state, "desktop_over_bwrap", "desktop", desktop, "bwrap", bwrap);
  } catch (const std::runtime_error& failed) {
    state.SkipWithError(failed.what());
  }
}

BENCHMARK(BM_DesktopShellTrue)->Iterations(1)->Unit(benchmark::kMillisecond);

// Google Benchmark's run of BM_DesktopShellTrue, judged as `figure`.
void run_and_judge(int argc, char** argv, std::string_view figure) {
  chat_store.emplace(bench::store_with_root(places.work));
  benchmark::Initialize(&argc, argv);
  bench::KeptTimes times;
  benchmark::RunSpecifiedBenchmarks(&times);
  (void)times.judge_kept_at_most(std::string(figure), "BM_DesktopShellTrue", "desktop_over_bwrap", kDesktopTarget,
                                 "x");
  benchmark::Shutdown();
  chat_store.reset();
}

// Inside the private system, as root: the desktop's root road in the
// folders the outer run made, `argv[2]` their base.
int run_root_road(int argc, char** argv) {
  bench::declare_figures({kRootFigure});
  const fs::path base = argv[2];
  places = {base, base / "user", base / "state", base / "user" / "work"};
  argv[2] = argv[0];
  run_and_judge(argc - 2, argv + 2, kRootFigure);
  return bench::verdict_exit_code();
}

// Inside the private system, as root: an ordinary account made in its
// /etc, with its home under its /home and its runtime folder under its
// /run; the bench becomes that account and takes the user road in its home.
int run_user_road(int argc, char** argv) {
  bench::declare_figures({kUserFigure});
  const fs::path home = fs::path("/home") / kBenchUser;
  const auto made = testing::run_program({"/usr/sbin/useradd", "--create-home", "--home-dir", home.string(), "--shell",
                                          "/bin/sh", "--user-group", kBenchUser},
                                         {kSystemPath});
  const passwd* account = made.status == 0 ? ::getpwnam(kBenchUser) : nullptr;
  if (account == nullptr) {
    bench::judge_unmeasured(kUserFigure,
                            fmt::format("useradd could not make the account (status {}) {}", made.status, made.error));
    return bench::verdict_exit_code();
  }
  const uid_t uid = account->pw_uid;
  const gid_t gid = account->pw_gid;
  const fs::path runtime = fs::path("/run/user") / std::to_string(uid);
  std::error_code error;
  fs::create_directories(runtime, error);
  if (error || ::chown(runtime.c_str(), uid, gid) != 0 || ::chmod(runtime.c_str(), 0700) != 0 ||
      ::initgroups(kBenchUser, gid) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0) {
    bench::judge_unmeasured(kUserFigure, fmt::format("cannot become {}", kBenchUser));
    return bench::verdict_exit_code();
  }
  places = {home, home, home / ".local" / "state", home / "work"};
  for (const auto& folder : {places.state, places.work}) fs::create_directories(folder);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_STATE_HOME", places.state.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / ".local" / "share").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  ::setenv("PATH", "/usr/bin:/bin", 1);
  ::unsetenv("DISPLAY");
  argv[1] = argv[0];
  run_and_judge(argc - 1, argv + 1, kUserFigure);
  return bench::verdict_exit_code();
}

// The ACL entries of every folder from `folder` up to /, as getfacl prints
// them: the root road's grants must stay on the bench's own folders.
std::string acls_above(const fs::path& folder) {
  std::vector<std::string> argv{"/usr/bin/getfacl", "-n", "-p"};
  for (fs::path at = folder; !at.empty(); at = at.parent_path()) {
    argv.push_back(at.string());
    if (at == at.root_path()) break;
  }
  const auto run = testing::run_program(argv, {"PATH=/usr/bin:/bin"});
  return std::to_string(run.status) + run.output + run.error;
}

// As root: the figure of one road from a run of this program inside a
// private system, relayed; missed with the reason when none could be made,
// or when the machine's accounts or rule set changed, or, for the root
// road, the ACLs above the bench's folder.
void measure_in_private_system(int argc, char** argv, std::string_view road, std::string_view figure) {
  if (auto reason = testing::PrivateSystem::unavailable_reason()) {
    bench::judge_unmeasured(figure, "no private system: " + *reason);
    return;
  }
  const bool root_road = road == kRootRoad;
  std::vector<std::string> args{fs::read_symlink("/proc/self/exe").string(), std::string(road)};
  std::vector<std::string> environment{kSystemPath};
  fs::path base;
  if (root_road) {
    std::string pattern = bench::beside_program("dsb-root-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      bench::judge_unmeasured(figure, "cannot make the bench's folder");
      return;
    }
    base = pattern;
    ::chmod(base.c_str(), 0755);
    for (const auto& folder : {base / "user" / "work", base / "state"}) fs::create_directories(folder);
    args.push_back(base.string());
    environment.insert(environment.end(), {"HOME=" + (base / "user").string(),
                                           "XDG_STATE_HOME=" + (base / "state").string(),
                                           "XDG_DATA_HOME=" + (base / "user" / "data").string()});
  }
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  const std::string machine = testing::machine_fingerprint();
  const std::string above = root_road ? acls_above(base.parent_path()) : std::string();
  testing::PrivateRun run;
  {
    const testing::PrivateSystem system;
    if (system.ready()) {
      run = system.run(args, environment);
    } else {
      run.error = "the private system could not be made";
    }
  }
  if (root_road) {
    std::error_code ignored;
    fs::remove_all(base, ignored);
  }
  std::fputs(run.output.c_str(), stdout);
  std::fputs(run.error.c_str(), stderr);
  // The inside run judges its figure; one that ended before it did is missed.
  if (run.output.find(figure) == std::string::npos) {
    bench::judge_unmeasured(figure, "the run inside the private system ended with " + std::to_string(run.status));
  } else if (run.status != 0) {
    bench::any_missed() = true;
  }
  if (testing::machine_fingerprint() != machine) {
    bench::judge_unmeasured(figure, "the machine's accounts or packet filter rule set changed");
  }
  if (root_road && acls_above(base.parent_path()) != above) {
    bench::judge_unmeasured(figure, "the ACLs of the folders above the bench's own changed");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string_view(argv[1]) == kRootRoad) return run_root_road(argc, argv);
  if (argc >= 2 && std::string_view(argv[1]) == kUserRoad) return run_user_road(argc, argv);
  if (::geteuid() != 0) {
    bench::declare_figures({kUserFigure});
    bench::judge_unmeasured(kRootFigure, "not root: the root road needs root and a private system");
    // An ordinary user takes the user road as itself.
    places = bench::prepare_unprivileged_places(bench::beside_program("dsb-XXXXXX").string());
    run_and_judge(argc, argv, kUserFigure);
    std::error_code ignored;
    fs::remove_all(places.base, ignored);
    return bench::verdict_exit_code();
  }
  measure_in_private_system(argc, argv, kRootRoad, kRootFigure);
  measure_in_private_system(argc, argv, kUserRoad, kUserFigure);
  return bench::verdict_exit_code();
}

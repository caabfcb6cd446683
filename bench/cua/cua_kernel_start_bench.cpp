// The start of one computer-use kernel: tarvo-cua-service "--kernel-host"
// (staging checks, profile folder, process filter, bubblewrap held until
// its namespaces are checked, then Node.js) until the script's first output
// line, beside a bare bwrap with the same namespaces and binds running the
// same Node.js command line, in the same run. The difference is what the
// host adds to bubblewrap and Node.js; the service program's own start and
// end ("--version") is timed beside them, as the part of it that comes
// before the host's first instruction.

#include "bench/support/pipe_child.hpp"
#include "bench/support/verdict.hpp"
#include "bench/support/run_statistics.hpp"
#include "bench/support/scratch_dir.hpp"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr const char* kProfile = "Tarvo.CuaKernel.bench";
constexpr const char* kScript = "console.log('ready');\n";
constexpr const char* kStartFigure = "kernel host over bare bwrap and node";

// A staging folder (Node.js and the script) and a runtime folder for the
// profile, for the whole run.
struct Staging {
  Staging() : folder(fs::temp_directory_path(), "tarvo-cua-kernel-start-bench-") {
    root = fs::canonical(folder.path());
    fs::create_directory(root / "stage");
    fs::create_directory(root / "run");
    fs::copy_file(TARVO_CUA_NODE, root / "stage" / "node");
    std::ofstream(root / "stage" / "kernel.cjs") << kScript;
  }
  fs::path node() const { return root / "stage" / "node"; }
  fs::path script() const { return root / "stage" / "kernel.cjs"; }

  tarvo::bench::ScratchDir folder;
  fs::path root;
};

const Staging& staging() {
  static const Staging instance;
  return instance;
}

std::vector<std::string> node_command() {
  const Staging& s = staging();
  return {s.node().string(),       "--permission",          "--preserve-symlinks-main",
          "--preserve-symlinks",   "--no-addons",           "--disable-proto=throw",
          "--no-warnings",         "--max-old-space-size=192", "--allow-fs-read=" + s.script().string(),
          s.script().string()};
}

std::vector<std::string> bare_bwrap_command() {
  const std::string folder = (staging().root / "stage").string();
  std::vector<std::string> command = {"/usr/bin/bwrap", "--unshare-all", "--unshare-user", "--die-with-parent",
                                      "--new-session", "--clearenv", "--cap-drop", "ALL", "--ro-bind", "/usr", "/usr"};
  for (const char* top : {"/bin", "/sbin", "/lib", "/lib32", "/lib64"}) {
    std::error_code error;
    if (fs::symlink_status(top, error).type() != fs::file_type::symlink) continue;
    command.insert(command.end(), {"--symlink", fs::read_symlink(top, error).string(), top});
  }
  command.insert(command.end(),
                 {"--ro-bind", folder, folder, "--proc", "/proc", "--dev", "/dev", "--chdir", folder, "--"});
  for (const auto& part : node_command()) command.push_back(part);
  return command;
}

// Spawn to the first line on standard output, in seconds; the child is
// waited for outside the timed span.
double first_line_seconds(const std::vector<std::string>& command, const std::vector<std::string>& environment) {
  const auto start = std::chrono::steady_clock::now();
  tarvo::bench::PipeChild child(command, environment);
  std::string line;
  char byte = 0;
  while (::read(child.output(), &byte, 1) == 1 && byte != '\n') line.push_back(byte);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  if (line != "ready") {
    std::fprintf(stderr, "unexpected first line: %s\n", line.c_str());
    tarvo::bench::end_unmeasured({kStartFigure}, "unexpected first line: " + line);
  }
  return std::chrono::duration<double>(elapsed).count();
}

void BM_BareBubblewrapNode(benchmark::State& state) {
  const auto command = bare_bwrap_command();
  for (auto _ : state) state.SetIterationTime(first_line_seconds(command, {}));
}

void BM_KernelHost(benchmark::State& state) {
  const Staging& s = staging();
  const std::vector<std::string> command = {TARVO_CUA_SERVICE, "--kernel-host", s.node().string(), s.script().string(),
                                            kProfile};
  const std::vector<std::string> environment = {"XDG_RUNTIME_DIR=" + (s.root / "run").string()};
  for (auto _ : state) state.SetIterationTime(first_line_seconds(command, environment));
}

void BM_ServiceProgramStart(benchmark::State& state) {
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    {
      tarvo::bench::PipeChild child({TARVO_CUA_SERVICE, "--version"});
      char byte = 0;
      while (::read(child.output(), &byte, 1) == 1) {
      }
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}

}  // namespace

BENCHMARK(BM_ServiceProgramStart)->Apply([](benchmark::internal::Benchmark* b) {
  tarvo::bench::single_runs(b, 10)->UseManualTime();
});
BENCHMARK(BM_BareBubblewrapNode)->Apply([](benchmark::internal::Benchmark* b) {
  tarvo::bench::single_runs(b, 10)->UseManualTime();
});
BENCHMARK(BM_KernelHost)->Apply([](benchmark::internal::Benchmark* b) {
  tarvo::bench::single_runs(b, 10)->UseManualTime();
});

int main(int argc, char** argv) {
  tarvo::bench::KeptTimes times;
  tarvo::bench::run_benchmarks(argc, argv, times);
  times.judge_ratio(kStartFigure, "BM_KernelHost", "BM_BareBubblewrapNode", 1.2);
  return tarvo::bench::verdict_exit_code();
}

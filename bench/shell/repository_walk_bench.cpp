// The look the command runner makes of a write root once a command has
// ended (with the root watched whole, the folders that hold a name git
// reads; else every folder walked), beside what a user would run for the
// same question: `find <root> -type d -cnewer <mark>` (at most 1.2x).
// And the whole guard of one command, its look before the command (every
// folder recorded for what git would discover there, and watched) with the
// look after it and the watches' release, beside one `find <root> -type d`
// (at most 2x). The root holds 10,000 folders with a file in each, a
// hundred of them changed after the mark; every side walks the same warm
// tree. 20 repetitions, median.

#include "bench/support/run_statistics.hpp"
#include "bench/support/scratch_dir.hpp"
#include "bench/support/verdict.hpp"
#include "platform/confinement/repository_guard.hpp"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace tarvo;

constexpr int kTop = 10;
constexpr int kMiddle = 10;
constexpr int kLeaves = 99;  // with the middle and top folders: 10,000 in all
constexpr int kChanged = 100;

struct Tree {
  fs::path root;
  fs::path mark_file;
  platform::CommandMark mark;
};
Tree* tree = nullptr;

bool later_than(const timespec& a, const timespec& b) {
  return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec > b.tv_nsec);
}

bool make_tree(Tree& made, const fs::path& scratch) {
  made.root = scratch / "root";
  std::vector<fs::path> leaves;
  for (int top = 0; top < kTop; ++top) {
    for (int middle = 0; middle < kMiddle; ++middle) {
      for (int leaf = 0; leaf < kLeaves; ++leaf) {
        const fs::path folder = made.root / ("t" + std::to_string(top)) / ("m" + std::to_string(middle)) /
                                ("l" + std::to_string(leaf));
        std::error_code error;
        fs::create_directories(folder, error);
        if (error) return false;
        std::ofstream(folder / "file.txt") << "x";
        leaves.push_back(folder);
      }
    }
  }
  made.mark_file = scratch / "mark";
  std::ofstream(made.mark_file) << "";
  // The command begins once the clock file times come from has moved past
  // the tree and the mark file.
  struct stat status {};
  if (::stat(made.mark_file.c_str(), &status) != 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  do {
    made.mark = platform::mark_command_start();
  } while (!later_than(made.mark.began, status.st_ctim) && std::chrono::steady_clock::now() < deadline);
  if (!later_than(made.mark.began, status.st_ctim)) return false;
  for (int i = 0; i < kChanged; ++i) {
    std::ofstream(leaves[static_cast<std::size_t>(i) * leaves.size() / kChanged] / "made.txt") << "y";
  }
  return true;
}

void BM_GuardWalk(benchmark::State& state) {
  const std::vector<std::string> names = {".git", ".agents", ".parvi", ".aws"};
  for (auto _ : state) {
    platform::RepositoryGuard guard({tree->root}, {}, names, tree->mark);
    const auto start = std::chrono::steady_clock::now();
    guard.sweep();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!guard.taken().empty() || !guard.not_looked_over().empty()) state.SkipWithError("the walk took something");
  }
}

void BM_GuardLaunchAndEnd(benchmark::State& state) {
  const std::vector<std::string> names = {".git", ".agents", ".parvi", ".aws"};
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    bool took = false;
    {
      platform::RepositoryGuard guard({tree->root}, {}, names, tree->mark);
      guard.sweep();
      took = !guard.taken().empty() || !guard.not_looked_over().empty() || !guard.unwatched().empty();
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (took) state.SkipWithError("the guard took something or could not watch the root");
  }
}

// `find <root> -type d`, with the words after the root given.
void run_find(benchmark::State& state, const std::vector<std::string>& tail) {
  std::vector<std::string> words = {"/usr/bin/find", tree->root.string()};
  words.insert(words.end(), tail.begin(), tail.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  for (auto _ : state) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    int status = 0;
    if (spawned == 0) ::waitpid(pid, &status, 0);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("find failed");
  }
}

void BM_FindCnewer(benchmark::State& state) { run_find(state, {"-type", "d", "-cnewer", tree->mark_file.string()}); }

void BM_FindFolders(benchmark::State& state) { run_find(state, {"-type", "d"}); }

BENCHMARK(BM_GuardWalk)->Apply([](benchmark::internal::Benchmark* b) {
  tarvo::bench::single_runs(b, 20)->UseManualTime();
});
BENCHMARK(BM_FindCnewer)->Apply([](benchmark::internal::Benchmark* b) {
  tarvo::bench::single_runs(b, 20)->UseManualTime();
});
BENCHMARK(BM_GuardLaunchAndEnd)->Apply([](benchmark::internal::Benchmark* b) {
  tarvo::bench::single_runs(b, 20)->UseManualTime();
});
BENCHMARK(BM_FindFolders)->Apply([](benchmark::internal::Benchmark* b) {
  tarvo::bench::single_runs(b, 20)->UseManualTime();
});

}  // namespace

int main(int argc, char** argv) {
  tarvo::bench::ScratchDir scratch(TARVO_BENCH_SCRATCH_DIR, "repository-walk-");
  Tree made;
  if (!make_tree(made, scratch.path())) {
    std::fprintf(stderr, "repository_walk_bench: the tree could not be made\n");
    return 1;
  }
  tree = &made;
  benchmark::Initialize(&argc, argv);
  tarvo::bench::KeptTimes times;
  benchmark::RunSpecifiedBenchmarks(&times);
  times.judge_ratio("end-of-command walk of a 10,000-folder root over find -type d -cnewer", "BM_GuardWalk",
                    "BM_FindCnewer", 1.2);
  times.judge_ratio("launch look and end look of a 10,000-folder root over find -type d", "BM_GuardLaunchAndEnd",
                    "BM_FindFolders", 2.0);
  benchmark::Shutdown();
  return tarvo::bench::verdict_exit_code();
}

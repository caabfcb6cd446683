// tarvo-runtime-stager installing a 200 MB runtime (2,000 files of 100 KB in
// 20 folders, appended to the stand-in payload): prepare + run-stage +
// commit, beside what any installer must do at least, in the same run:
// sha256sum of the payload, cp -r of the tree and sha256sum of every copied
// file. Five rounds each; min and median and their ratios are printed. A
// side that cannot run (the installation's folders cannot be made, the
// stager refuses its slot, a tool of the baseline fails) leaves its target
// unmeasured, MISSED, and the run fails.

#include "bench/support/scratch_dir.hpp"
#include "bench/support/verdict.hpp"
#include "runtime-stager/tests/stager_fixture.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;
using namespace tarvo::runtime_stager::testing;

namespace {

constexpr int kRounds = 5;
constexpr int kFolders = 20;
constexpr int kFilesPerFolder = 100;
constexpr size_t kFileBytes = 100'000;
constexpr const char* kTarget = "stager over sha256sum, cp -r and sha256sum, median";
constexpr double kLimit = 1.5;

// A side of the comparison that could not run.
struct SideFailed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

FixtureTree runtime_tree() {
  FixtureTree tree;
  uint64_t state = 0x9e3779b97f4a7c15ULL;
  for (int folder = 0; folder < kFolders; ++folder) {
    std::string name = fmt::format("d{:02}", folder);
    tree.directories.push_back(name);
    for (int file = 0; file < kFilesPerFolder; ++file) {
      std::string content(kFileBytes, '\0');
      for (char& c : content) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        c = static_cast<char>(state);
      }
      tree.files.emplace_back(fmt::format("{}/f{:03}.bin", name, file), std::move(content));
    }
  }
  return tree;
}

double seconds(const std::function<void()>& work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void must(const ProgramRun& run, const char* what) {
  if (run.exit_code != 0) {
    fmt::print(stderr, "{} failed ({}): {}\n", what, run.exit_code, run.err);
    throw SideFailed(fmt::format("{} exited with {}", what, run.exit_code));
  }
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void measure() {
  tarvo::bench::ScratchDir scratch(TARVO_BENCH_SCRATCH_DIR, "runtime-stager-bench-");
  FixtureTree tree = runtime_tree();
  Installation installation(scratch.path(), tree);
  fs::path source = scratch.path() / "source";
  fs::create_directory(source);
  write_tree(source, tree);
  fmt::print("payload {} bytes\n", fs::file_size(installation.payload));

  std::vector<double> stager;
  std::vector<double> baseline;
  for (int round = 0; round < kRounds; ++round) {
    fs::remove_all(installation.install);
    fs::create_directory(installation.install);
    stager.push_back(seconds([&] {
      must(installation.run("prepare"), "prepare");
      must(installation.run_stage(), "run-stage");
      must(installation.run("commit"), "commit");
    }));
    fs::path copy = scratch.path() / "copy";
    fs::remove_all(copy);
    std::string script = fmt::format(
        "sha256sum '{}' >/dev/null && cp -r '{}' '{}' && find '{}' -type f -exec sha256sum {{}} + >/dev/null",
        installation.payload.string(), source.string(), copy.string(), copy.string());
    baseline.push_back(seconds([&] { must(run_program({"/bin/sh", "-c", script}, scratch.path()), "baseline"); }));
  }
  double stager_min = *std::min_element(stager.begin(), stager.end());
  double baseline_min = *std::min_element(baseline.begin(), baseline.end());
  fmt::print("stager   prepare+run-stage+commit: min {:.3f} s, median {:.3f} s\n", stager_min, median(stager));
  fmt::print("baseline sha256sum+cp -r+sha256sum: min {:.3f} s, median {:.3f} s\n", baseline_min, median(baseline));
  fmt::print("ratio: min {:.2f}x, median {:.2f}x\n", stager_min / baseline_min, median(stager) / median(baseline));
  tarvo::bench::judge_at_most(kTarget, median(stager) / median(baseline), kLimit);
}

}  // namespace

int main() {
  try {
    measure();
  } catch (const std::exception& error) {
    // The side's own message went to standard error; the verdict says which.
    tarvo::bench::judge_unmeasured(kTarget, error.what());
  }
  return tarvo::bench::verdict_exit_code();
}

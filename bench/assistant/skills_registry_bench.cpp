// A turn's skills registry over 500 skill folders (2 KB SKILL.md, one
// script, two references) in five roots, beside the bare walk it is built
// on (nftw without following links, the same pruning, each SKILL.md read),
// in the same run, so the cost of parsing, indexing and the registry shows
// as the difference between the two.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <ftw.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/support/run_statistics.hpp"
#include "bench/support/scratch_dir.hpp"
#include "bench/support/verdict.hpp"
#include "common/config_env.hpp"
#include "skills/skill_registry.hpp"
#include "skills/skill_roots.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kRoots = 5;
constexpr int kSkillsPerRoot = 100;
// The root is level 0. A folder at level 5 is not entered, so the deepest files visited are at
// level 5; the fixture's SKILL.md files lie at level 2.
constexpr int kScanDepth = 5;

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The five roots, made once, on the build folder's disk; TARVO_SKILLS_DIR
// names them and HOME points at an empty folder.
struct Fixture {
  tarvo::bench::ScratchDir scratch{TARVO_BENCH_SCRATCH_DIR, "skills-registry-bench-"};
  std::vector<fs::path> roots;

  Fixture() {
    std::string list;
    for (int r = 0; r < kRoots; ++r) {
      const fs::path root = scratch.path() / fmt::format("root-{}", r);
      for (int s = 0; s < kSkillsPerRoot; ++s) {
        const fs::path skill = root / fmt::format("skill-{:03}", s);
        std::string text = fmt::format("---\nname: skill-{}-{:03}\ndescription: Bench skill.\n---\n", r, s);
        // Pads to exactly 2048 bytes: the front matter takes 52, then come 1995 x's and the
        // newline. The subtraction is unsigned, so the front matter must stay below 2048 bytes.
        text += std::string(2048 - text.size() - 1, 'x') + "\n";
        write(skill / "SKILL.md", text);
        write(skill / "scripts" / "run.py", "print(1)\n");
        write(skill / "references" / "a.md", "a\n");
        write(skill / "references" / "b.md", "b\n");
      }
      // canonical fails on a path that does not exist, so it runs after the skills have been
      // written under the root.
      roots.push_back(fs::canonical(root));
      if (!list.empty()) list += ':';
      list += roots.back().string();
    }
    fs::create_directories(scratch.path() / "home");
    ::setenv("HOME", (scratch.path() / "home").c_str(), 1);
    // Set once the list holds all five roots, joined by colons. assemble_registry gets no paths
    // from the benchmark, so this has to happen before it is called.
    tarvo::common::ConfigEnv::instance().reset_for_tests({{std::string(tarvo::skills::kSkillsDirVariable), list}});
  }
};

Fixture& fixture() {
  static Fixture made;
  return made;
}

void BM_TurnRegistry500Skills(benchmark::State& state) {
  // Called only for its effect: the first call writes the skills and sets the environment.
  fixture();
  for (auto _ : state) {
    const tarvo::skills::SkillRegistry registry = tarvo::skills::assemble_registry({});
    // The fixture writes 5 * 100 = 500 skills and the registry is expected to hold 509, so this
    // sum must follow any change in the nine others.
    if (registry.size() != static_cast<std::size_t>(kRoots * kSkillsPerRoot + 9)) {
      state.SkipWithError("the registry missed skills");
      return;
    }
    benchmark::DoNotOptimize(registry);
  }
}

// An nftw callback takes no argument of the caller's, so the count is passed through this
// variable.
std::size_t bare_found = 0;

int visit(const char* path, const struct stat*, int type, struct FTW* where) {
  // base is the offset of the last path component: for ".../skill-001/SKILL.md" name is
  // "SKILL.md".
  const char* name = path + where->base;
  if (type == FTW_D) {
    // The level test keeps a root from being pruned for its own name.
    if (where->level > 0 && (std::strcmp(name, ".git") == 0 || std::strcmp(name, ".venv") == 0 ||
                             std::strcmp(name, "target") == 0 || std::strcmp(name, "node_modules") == 0)) {
      return FTW_SKIP_SUBTREE;
    }
    return where->level >= kScanDepth ? FTW_SKIP_SUBTREE : FTW_CONTINUE;
  }
  // Under FTW_PHYS a symbolic link is reported as FTW_SL, so a linked SKILL.md is passed over
  // here.
  if (type != FTW_F || std::strcmp(name, "SKILL.md") != 0) return FTW_CONTINUE;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return FTW_CONTINUE;
  char buffer[4096];
  // The content is read and dropped. A 2048-byte file takes one read that fills half the buffer
  // and a second that returns 0.
  while (::read(fd, buffer, sizeof buffer) > 0) {
  }
  ::close(fd);
  ++bare_found;
  return FTW_CONTINUE;
}

void BM_BareNftwWalk500Skills(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    // Reset for each iteration, or the second one would end at 1000 and fail the check.
    bare_found = 0;
    // FTW_ACTIONRETVAL makes nftw act on the skip values visit returns; without it any nonzero
    // return would end the walk. The 32 caps the folders held open at once.
    for (const fs::path& root : f.roots) ::nftw(root.c_str(), visit, 32, FTW_PHYS | FTW_ACTIONRETVAL);
    if (bare_found != static_cast<std::size_t>(kRoots * kSkillsPerRoot)) {
      state.SkipWithError("the bare walk missed skills");
      return;
    }
  }
}

}  // namespace

// Both sides use the same run settings and wall-clock time, which also counts waiting on the disk.
BENCHMARK(BM_TurnRegistry500Skills)->Apply([](benchmark::internal::Benchmark* b) {
  tarvo::bench::single_runs(b, 10)->UseRealTime();
});
BENCHMARK(BM_BareNftwWalk500Skills)->Apply([](benchmark::internal::Benchmark* b) {
  tarvo::bench::single_runs(b, 10)->UseRealTime();
});

int main(int argc, char** argv) {
  tarvo::bench::KeptTimes times;
  tarvo::bench::run_benchmarks(argc, argv, times);
  times.judge_ratio("turn registry over the bare nftw walk", "BM_TurnRegistry500Skills", "BM_BareNftwWalk500Skills", 2);
  return tarvo::bench::verdict_exit_code();
}
